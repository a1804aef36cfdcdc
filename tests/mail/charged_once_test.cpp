// A message's budgets are charged once for each text, wherever and however
// often it is read: a list post in a charset whose text grows when decoded
// is read whole, read again the same, and written again as the same text; a
// part made from a copy and a standalone Header draw on the message's
// budget of libidn's work; two parts of one message read on two threads
// share it without a race.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <iconv.h>

#include "encoded_words.h"
#include "filter/converters.h"
#include "filter/mime_header_decode.h"
#include "filter/result.h"
#include "filter/string.h"
#include "mail/address/display_name.h"
#include "mail/address/mailbox.h"
#include "mail/address/mailboxes.h"
#include "mail/address/targets.h"
#include "mail/header/object.h"
#include "mail/multipart/multipart.h"
#include "mime/fields/capabilities.h"
#include "resolver/jobs/exception.h"
#include "resolver/names/lib_idn.h"
#include "resolver/names/name_conversions.h"
#include "resolver/names/name_length.h"
#include "support/fixtures/heap_blocks.h"

using namespace Zorvane;
using MailTest::base64;
using Zorvane::Dns::LibIDN;

namespace {

/** the UTF-8 text in the charset, as glibc's iconv writes it */
std::string converted(const std::string &utf8, const char *charset)
{
    const iconv_t descriptor = iconv_open(charset, "UTF-8");
    if (descriptor == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("no iconv for ") + charset);
    std::string out(utf8.size() * 4 + 16, '\0');
    char *in = const_cast<char *>(utf8.data());
    size_t inLeft = utf8.size();
    char *to = out.data();
    size_t outLeft = out.size();
    const size_t done = iconv(descriptor, &in, &inLeft, &to, &outLeft);
    // the shift back to the initial state (ISO-2022-JP's ESC ( B)
    iconv(descriptor, nullptr, nullptr, &to, &outLeft);
    iconv_close(descriptor);
    if (done == size_t(-1) || inLeft != 0) throw std::runtime_error(std::string("not convertible to ") + charset);
    out.resize(out.size() - outLeft);
    return out;
}

std::string encodedWord(const std::string &utf8, const char *charset)
{
    return "=?" + std::string(charset) + "?B?" + base64(converted(utf8, charset)) + "?=";
}

/** a Subject or X- value decoded as a reader shows it, under the message's budget */
std::string decodedValue(const Mime::Object &object, const char *name)
{
    const Filter::Converters::Scope scope(object.charsets());
    const Mime::Value &value = object.header().get(name);
    std::string text;
    Filter::String sink(&text);
    {
        Filter::MimeHeaderDecode decoder("utf-8", &sink);
        decoder.process(value.data(), value.size(), false);
    }
    return text;
}

/** the display names of From and of every To recipient, as a receiver reads them */
std::vector<std::string> names(const Mime::Object &object)
{
    std::vector<std::string> read;
    const Mime::Value &from = object.header().get("from");
    const Mime::Mailboxes authors(from.data(), from.size(), false);
    for (const auto &author : authors.mailboxes()) read.push_back(author->name().name());
    const Mime::Value &to = object.header().get("to");
    const Mime::Targets recipients(to.data(), to.size(), false);
    for (const auto &target : recipients.targets())
        for (const auto &member : target->members()) read.push_back(member->name().name());
    return read;
}

/** a sink that keeps what it is given */
class Kept : public Filter::Result
{
public:
    std::string text;

    using Result::append;
    size_t append(const char *data, size_t size, bool) override
    {
        text.append(data, size);
        return size;
    }
};

std::string written(const Mime::Object &object, const Mime::Capabilities &capabilities)
{
    Kept sink;
    object.header().encode(capabilities, &sink, true);
    sink.text.append(object.body(), object.bodySize());
    return sink.text;
}

size_t occurrences(const std::string &text, const std::string &word)
{
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++count;
    return count;
}

/** a list post: the author's and each recipient's name in the charset, and a Subject of it */
struct Post
{
    std::string text;
    std::vector<std::string> names;
    std::string subject;
};

Post post(const char *charset, const std::vector<std::string> &given, const std::string &subject, size_t recipients)
{
    Post made;
    made.subject = subject;
    made.names.push_back(given[0] + " " + given[1]);
    made.text = "From: " + encodedWord(made.names[0], charset) + " <list@example.org>\r\nTo: ";
    for (size_t i = 0; i < recipients; ++i) {
        const std::string name =
            given[(i + 2) % given.size()] + " " + given[(i * 7 + 1) % given.size()] + " " + std::to_string(i);
        made.names.push_back(name);
        made.text += (i ? ",\r\n " : "") + encodedWord(name, charset) + " <r" + std::to_string(i) + "@example.org>";
    }
    // in two words, split where a character starts
    size_t half = subject.size() / 2;
    while (half > 0 && (static_cast<unsigned char>(subject[half]) & 0xC0) == 0x80) --half;
    made.text += "\r\nSubject: " + encodedWord(subject.substr(0, half), charset) + "\r\n " +
                 encodedWord(subject.substr(half), charset) + "\r\n\r\nHi.\r\n";
    return made;
}

/** a script, the charset its mail is written in, names of its people and a Subject */
struct Script
{
    const char *script;
    const char *charset;
    // given and family names, two to a recipient
    std::vector<std::string> given;
    std::string subject;
};

}

TEST(ChargedOnce, AListPostInACharsetThatGrowsIsReadWholeReadAgainTheSameAndWrittenAgainAsTheSameText)
{
    const Script rows[] = {
        {"Tamil",
         "TSCII",
         {"\xE0\xAE\xAE\xE0\xAF\x81\xE0\xAE\xA4\xE0\xAF\x8D\xE0\xAE\xA4\xE0\xAF\x81\xE0\xAE\x95\xE0\xAF\x8D\xE0\xAE"
          "\x95\xE0\xAF\x81\xE0\xAE\xAE\xE0\xAE\xBE\xE0\xAE\xB0\xE0\xAF\x8D",
          "\xE0\xAE\x9A\xE0\xAF\x86\xE0\xAE\xB2\xE0\xAF\x8D\xE0\xAE\xB5\xE0\xAE\xB0\xE0\xAE\xBE\xE0\xAE\x9C\xE0\xAF"
          "\x8D",
          "\xE0\xAE\x95\xE0\xAE\xBE\xE0\xAE\xB5\xE0\xAF\x87\xE0\xAE\xB0\xE0\xAE\xBF",
          "\xE0\xAE\xA4\xE0\xAE\xAE\xE0\xAE\xBF\xE0\xAE\xB4\xE0\xAF\x8D\xE0\xAE\x9A\xE0\xAF\x86\xE0\xAE\xB2\xE0\xAF\x8D"
          "\xE0\xAE\xB5\xE0\xAE\xBF"},
         "\xE0\xAE\xA4\xE0\xAE\xAE\xE0\xAE\xBF\xE0\xAE\xB4\xE0\xAF\x8D \xE0\xAE\x87\xE0\xAE\xB2\xE0\xAE\x95\xE0\xAF"
         "\x8D\xE0\xAE\x95\xE0\xAE\xA3\xE0\xAE\xAE\xE0\xAF\x8D"},
        {"Thai",
         "WINDOWS-874",
         {"\xE0\xB8\xAA\xE0\xB8\xA1\xE0\xB8\x8A\xE0\xB8\xB2\xE0\xB8\xA2",
          "\xE0\xB9\x83\xE0\xB8\x88\xE0\xB8\x94\xE0\xB8\xB5", "\xE0\xB8\xAA\xE0\xB8\xB8\xE0\xB8\x94\xE0\xB8\xB2",
          "\xE0\xB8\xA3\xE0\xB8\xB1\xE0\xB8\x81\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2"},
         "\xE0\xB8\x82\xE0\xB9\x88\xE0\xB8\xB2\xE0\xB8\xA7\xE0\xB8\xAA\xE0\xB8\xB2\xE0\xB8\xA3"},
        {"Japanese",
         "ISO-2022-JP",
         {"\xE5\xB1\xB1\xE7\x94\xB0", "\xE5\xA4\xAA\xE9\x83\x8E", "\xE9\x88\xB4\xE6\x9C\xA8",
          "\xE8\x8A\xB1\xE5\xAD\x90"},
         "\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE3\x81\x8A\xE7\x9F\xA5\xE3\x82\x89\xE3\x81\x9B"},
    };
    // every field made again: free text and names decoded and written again as encoded words of UTF-8
    const Mime::Capabilities everyField(true, true, {998, 78});
    constexpr size_t recipients = 100;
    for (const Script &row : rows) {
        for (size_t reads : {1, 3}) {
            SCOPED_TRACE(std::string(row.script) + " in " + row.charset + ", read " + std::to_string(reads) + " times");
            const Post made = post(row.charset, row.given, row.subject, recipients);
            const Mime::Object object(made.text);
            for (size_t read = 0; read < reads; ++read) {
                SCOPED_TRACE("read " + std::to_string(read + 1));
                EXPECT_EQ(names(object), made.names);
                EXPECT_EQ(decodedValue(object, "subject"), made.subject);
                EXPECT_TRUE(object.header().valid());
            }
            const std::string again = written(object, everyField);
            EXPECT_EQ(occurrences(again, std::string("=?") + row.charset), 0u) << "a name left as it was read";
            // what a reader of the rewritten message sees: the same names and Subject
            const Mime::Object rewritten(again);
            EXPECT_EQ(names(rewritten), made.names);
            EXPECT_EQ(decodedValue(rewritten, "subject"), made.subject);
            // and the same again once the message read it: written the same each time
            EXPECT_EQ(written(object, everyField), again);
        }
    }
}

TEST(ChargedOnce, AWordTheRoomCannotHoldIsWrittenAgainAsItWasRead)
{
    // TSCII makes 12 bytes of UTF-8 of the byte 0x82: words of nothing else pass what the message may decode to,
    // and what is left stays an encoded word when written again, never literal text of one
    std::string word = "=?tscii?b?";
    for (int i = 0; i < 20; ++i) word += "goKC";
    word += "?=";
    const struct Row
    {
        const char *field;
        std::string head;
        std::function<std::string(size_t)> unit;
    } rows[] = {
        {"a Subject", "Subject:", [&](size_t) { return " " + word; }},
        {"display names of a To",
         "To: ", [&](size_t i) { return (i ? ", " : "") + word + " <r" + std::to_string(i) + "@example.org>"; }},
        {"group names of a To", "To: ", [&](size_t i) { return (i ? ", " : "") + word + ": ;"; }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.field);
        std::string text = "From: a@example.com\r\n" + row.head;
        for (size_t i = 0; i < 400; ++i) text += row.unit(i);
        text += "\r\n\r\nHi.\r\n";
        const Mime::Object object(text);
        for (const Mime::Capabilities &capabilities :
             {Mime::Capabilities(true, true, {998, 78}), Mime::Capabilities::standard()}) {
            const std::string again = written(object, capabilities);
            EXPECT_GT(occurrences(again, word), 0u);
            EXPECT_EQ(occurrences(again, "=3D=3Ftscii"), 0u) << "a word left as read written as literal text";
            EXPECT_EQ(occurrences(again, "\"=?tscii"), 0u) << "a word left as read quoted";
            EXPECT_EQ(occurrences(again, "=?tscii"), occurrences(again, word));
            EXPECT_LE(again.size(), 8 * text.size());
        }
    }
}

namespace {

/** a label of 63 U+0F77, which nameprep widens to three characters each: a host name made to be dear */
std::string dearLabel()
{
    std::string label;
    for (int i = 0; i < 63; ++i) label += "\xE0\xBD\xB7";
    return label;
}

/** the libidn calls a message of so many bytes may make for names of the first's work, both forms asked */
size_t mostCalls(size_t bytes, const std::string &name)
{
    const size_t budget = Dns::NameConversions::budgetOf(bytes);
    return 2 * (budget / Dns::NameLength::work(name.c_str()) + 1);
}

}

TEST(ChargedOnce, APartMadeFromACopyAndAStandaloneHeaderDrawOnTheMessagesBudgetOfLibidnsWork)
{
    constexpr size_t hosts = 6000;
    const std::string label = dearLabel();
    std::string parts = "--b\r\n", fields;
    for (size_t i = 0; i < hosts; ++i) {
        const std::string host = "d" + std::to_string(i) + "." + label;
        parts += "From: a@" + host + "\r\n\r\nHi.\r\n--b\r\n";
        fields += "To: r@" + host + ", s" + std::to_string(i) + "@example.com\r\n";
    }
    const std::string multipart = "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n" + parts;
    const std::string standalone = fields + "\r\n";
    const std::string dear = "d0." + label;
    const struct Row
    {
        const char *what;
        size_t bytes;
        // reads the message, returns the items it read
        std::function<size_t()> read;
    } rows[] = {
        {"parts made from copies, under the Scope of the message's charsets", multipart.size(),
         [&] {
             const Mime::Object message(multipart);
             const Filter::Converters::Scope scope(message.charsets());
             const Mime::Multipart body(message.body(), message.bodySize(), Mime::Separator("b", 1));
             size_t read = 0;
             for (const Mime::Part &part : body.parts()) {
                 const Mime::Object one(std::string(part.text(), part.preamble()));
                 EXPECT_EQ(&one.names(), &message.names());
                 const Mime::Value &from = one.header().get("from");
                 read += Mime::Mailboxes(from.data(), from.size(), false).size();
             }
             return read;
         }},
        {"a standalone Header's lists and their items", standalone.size(),
         [&] {
             const Mime::Header header(standalone.data(), standalone.size());
             size_t read = 0;
             for (const Mime::Line &line : header.lines()) {
                 const Mime::Targets list(line.value().data(), line.value().size(), false);
                 for (const auto &target : list.targets()) read += target->members().size();
             }
             // libidn refuses what nameprep widened past a label, so a check reads fields again
             read += header.valid() ? 1 : 0;
             return read;
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(Dns::NameConversions::current(), nullptr);
        const size_t before = LibIDN::conversions();
        // the items whose host the budget leaves unconverted are kept: libidn refuses the others
        EXPECT_GT(row.read(), hosts / 2);
        const size_t calls = LibIDN::conversions() - before;
        EXPECT_LE(calls, mostCalls(row.bytes, dear));
        EXPECT_GT(calls, 0u);
    }
}

TEST(ChargedOnce, ALegitimateLargeToConvertsWholeAndHostsPastTheBudgetAreKeptMarkedAndNeverWrittenAsUtf8For7Bits)
{
    const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x83\x89\xE3\x83\xA1\xE3\x82\xA4\xE3\x83\xB3";
    std::string squares;
    for (int i = 0; i < 4; ++i) squares += "\xE3\x8C\x80";
    struct Row
    {
        const char *what;
        // the recipients, and how many of them the budget leaves unconverted at least (none for a whole list)
        size_t recipients, unconvertedAtLeast;
        // the host of the recipient after "d" and its number
        std::string host;
    };
    const Row rows[] = {
        {"9,000 distinct Japanese domains", 9000, 0, "." + japanese + ".example"},
        {"12,000 distinct German domains", 12000, 0,
         "-m\xC3\xBCller-b\xC3\xA4"
         "ckerei.de"},
        // U+3300 is four katakana under nameprep, and dear: four of them are a label libidn converts
        {"4,000 distinct domains made to be dear", 4000, 2000, "." + squares + ".example"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::string text = "From: a@example.com\r\nTo: ";
        for (size_t i = 0; i < row.recipients; ++i)
            text += (i ? ", r" : "r") + std::to_string(i) + "@d" + std::to_string(i) + row.host;
        text += "\r\n\r\nHi.\r\n";
        const Mime::Object object(text);
        const Mime::Value &to = object.header().get("to");
        const Mime::Targets list(to.data(), to.size(), false);
        // a lenient list keeps every item, its host converted or not
        EXPECT_EQ(list.size(), row.recipients);
        // the items are made as they are read: kept while they are compared
        std::vector<std::shared_ptr<const Mime::Mailbox>> converted, unconverted;
        for (const auto &target : list.targets()) {
            const std::shared_ptr<const Mime::Mailbox> member = target->members()[0];
            const Mime::Address &address = member->address();
            if (address.hostname().unconverted()) {
                unconverted.push_back(member);
                EXPECT_EQ(address.hostname().ascii(), nullptr);
            } else {
                converted.push_back(member);
                EXPECT_NE(std::string(address.hostname().ascii()).find("xn--"), std::string::npos);
            }
        }
        EXPECT_EQ(converted.size() + unconverted.size(), row.recipients);
        EXPECT_TRUE(object.header().valid());
        const std::string eightBit = written(object, Mime::Capabilities::utf8());
        EXPECT_NE(eightBit.find("@d" + std::to_string(row.recipients - 1) + row.host), std::string::npos);
        if (row.unconvertedAtLeast == 0) {
            EXPECT_TRUE(unconverted.empty());
            const std::string sevenBit = written(object, Mime::Capabilities::standard());
            EXPECT_TRUE(std::all_of(sevenBit.begin(), sevenBit.end(), [](char c) { return (c & 0x80) == 0; }));
            continue;
        }
        EXPECT_GE(unconverted.size(), row.unconvertedAtLeast);
        EXPECT_GT(converted.size(), 0u);
        // an address of an unconverted host is the same as one of its text only
        const Mime::Address &first = unconverted[0]->address();
        EXPECT_TRUE(first == Mime::Address(first));
        EXPECT_FALSE(first == unconverted[1]->address());
        EXPECT_FALSE(first == converted[0]->address());
        EXPECT_THROW(first.ascii(), Dns::UnconvertedName);
        // written for 7 bits, its host has no form: the writer is told, never given UTF-8
        EXPECT_THROW(written(object, Mime::Capabilities::standard()), Dns::UnconvertedName);
    }
}

TEST(ChargedOnce, TwoPartsOfOneMessageReadOnTwoThreadsShareItsBudgetsWithoutARace)
{
    // each part names distinct IDN hosts and TSCII names, so that both threads add to the message's tables at once
    constexpr size_t perPart = 300, rounds = 4;
    const char *tamil = "\xE0\xAE\x95\xE0\xAE\xBE\xE0\xAE\xB5\xE0\xAF\x87\xE0\xAE\xB0\xE0\xAE\xBF";
    std::string body = "--b\r\n";
    for (size_t part = 0; part < 2; ++part) {
        body += "From: a@example.com\r\nTo: ";
        for (size_t i = 0; i < perPart; ++i) {
            const std::string n = std::to_string(part) + "x" + std::to_string(i);
            body += (i ? ", " : "") + encodedWord(std::string(tamil) + " " + n, "TSCII") + " <r@d" + n +
                    ".\xE6\x97\xA5\xE6\x9C\xAC.example>";
        }
        body += "\r\n\r\nHi.\r\n--b" + std::string(part ? "--" : "") + "\r\n";
    }
    const std::string text = "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n" + body;
    for (size_t round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Mime::Object message(text);
        const Mime::Multipart parts(message.body(), message.bodySize(), Mime::Separator("b", 1));
        // the empty text before the first boundary line, then the two parts
        ASSERT_EQ(parts.parts().size(), 3u);
        size_t read[2] = {0, 0};
        std::vector<std::thread> threads;
        for (size_t i = 0; i < 2; ++i) {
            const Mime::Part &part = parts.parts()[i + 1];
            threads.emplace_back([&part, &read, i] {
                const Mime::Object one(part.text(), part.preamble());
                const Mime::Value &to = one.header().get("to");
                const Mime::Targets list(to.data(), to.size(), false);
                for (const auto &target : list.targets()) {
                    const auto member = target->members()[0];
                    if (member->name().name().find("=?") == std::string::npos &&
                        std::string(member->address().hostname().ascii()).find("xn--") != std::string::npos)
                        ++read[i];
                }
            });
        }
        for (std::thread &thread : threads) thread.join();
        EXPECT_EQ(read[0], perPart);
        EXPECT_EQ(read[1], perPart);
    }
}

TEST(ChargedOnce, CopiesACallerMakesAgainAndAgainAreChargedOnceAndHoldNoMoreThanTheMessage)
{
    // TSCII names, which decode to more than their size, in the message and in each of its parts
    constexpr size_t perField = 40, copies = 300;
    const char *tamil = "\xE0\xAE\x95\xE0\xAE\xBE\xE0\xAE\xB5\xE0\xAF\x87\xE0\xAE\xB0\xE0\xAE\xBF";
    std::string to;
    for (size_t i = 0; i < perField; ++i)
        to += (i ? ", " : "") + encodedWord(std::string(tamil) + " " + std::to_string(i), "TSCII") + " <r" +
              std::to_string(i) + "@example.org>";
    const std::string part = "To: " + to + "\r\n\r\nHi.\r\n";
    const std::string text = "From: a@example.com\r\nTo: " + to +
                             "\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n" + part + "--b--\r\n";
    const Mime::Object message(text);
    // each reads what the caller copied anew, and returns the names it decoded
    const struct Row
    {
        const char *what;
        std::function<size_t()> read;
    } rows[] = {{"a field value the caller copies",
                 [&] {
                     const Mime::Value &value = message.header().get("to");
                     const std::string copy(value.data(), value.size());
                     const Mime::Targets list(copy.data(), copy.size(), false);
                     size_t decoded = 0;
                     for (const auto &target : list.targets())
                         decoded += target->members()[0]->name().name().find("=?") == std::string::npos;
                     return decoded;
                 }},
                {"a part the caller copies, read as a message", [&] {
                     const Mime::Multipart body(message.body(), message.bodySize(), Mime::Separator("b", 1));
                     const Mime::Object one(std::string(body.parts()[1].text(), body.parts()[1].preamble()));
                     const Mime::Value &value = one.header().get("to");
                     const Mime::Targets list(value.data(), value.size(), false);
                     size_t decoded = 0;
                     for (const auto &target : list.targets())
                         decoded += target->members()[0]->name().name().find("=?") == std::string::npos;
                     return decoded;
                 }}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // a receiver that holds the message's Scope while it reads
        const Filter::Converters::Scope scope(message.charsets());
        EXPECT_EQ(row.read(), perField);
        const size_t charged = message.charsets().decoding().decoded;
        for (size_t copy = 1; copy < copies; ++copy) ASSERT_EQ(row.read(), perField) << "copy " << copy;
        EXPECT_EQ(message.charsets().decoding().decoded, charged) << "a copy made again charged again";
        EXPECT_LE(message.charsets().keys(), 4 * text.size()) << "the keys of the copies gone are held";
    }
}

TEST(ChargedOnce, TheFirstCopyOfBytesTheMessageHoldsCostsNothingMoreThanTheMessagesOwnRead)
{
    // TSCII names, which decode to more than their size, and IDN hosts, in the message's To and in its part's
    constexpr size_t perField = 40, again = 50;
    const char *tamil = "\xE0\xAE\x95\xE0\xAE\xBE\xE0\xAE\xB5\xE0\xAF\x87\xE0\xAE\xB0\xE0\xAE\xBF";
    const std::string host = "b\xC3\xBC"
                             "cher-";
    std::string to;
    for (size_t i = 0; i < perField; ++i)
        to += (i ? ", " : "") + encodedWord(std::string(tamil) + " " + std::to_string(i), "TSCII") + " <r" +
              std::to_string(i) + "@" + host + std::to_string(i) + ".example>";
    const std::string part = "To: " + to + "\r\n\r\nHi.\r\n";
    const std::string text = "From: a@example.com\r\nTo: " + to +
                             "\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n" + part + "--b--\r\n";
    // the names of a list decoded and its hosts converted
    const auto read = [](const char *data, size_t size) {
        const Mime::Targets list(data, size, false);
        size_t count = 0;
        for (const auto &target : list.targets()) {
            const auto member = target->members()[0];
            const char *ascii = member->address().hostname().ascii();
            count += member->name().name().find("=?") == std::string::npos && ascii != nullptr &&
                     std::string(ascii).find("xn--") != std::string::npos;
        }
        return count;
    };
    const auto firstPart = [](const Mime::Object &message) {
        const Mime::Multipart body(message.body(), message.bodySize(), Mime::Separator("b", 1));
        return std::string_view(body.parts()[1].text(), body.parts()[1].preamble());
    };
    // a copy the caller makes once, and the names it reads from it
    const struct Row
    {
        const char *what;
        bool inMessage;
        std::function<size_t(const Mime::Object &)> read;
    } rows[] = {
        {"a field value copied", true,
         [&](const Mime::Object &message) {
             const Mime::Value &value = message.header().get("to");
             const std::string copy(value.data(), value.size());
             return read(copy.data(), copy.size());
         }},
        {"a part made from a copy", true,
         [&](const Mime::Object &message) {
             const Mime::Object one{std::string(firstPart(message))};
             const Mime::Value &value = one.header().get("to");
             return read(value.data(), value.size());
         }},
        {"a mailbox read alone from a copy", true,
         [&](const Mime::Object &) {
             size_t count = 0;
             for (size_t i = 0; i < perField; ++i) {
                 const std::string copy = "r" + std::to_string(i) + "@" + host + std::to_string(i) + ".example";
                 const Mime::Mailbox mailbox(copy.data(), copy.size(), true);
                 const char *ascii = mailbox.address().hostname().ascii();
                 count += ascii != nullptr && std::string(ascii).find("xn--") != std::string::npos;
             }
             return count;
         }},
        {"a copy of bytes not in the message", false,
         [&](const Mime::Object &message) {
             const Mime::Value &value = message.header().get("to");
             const std::string copy = std::string(value.data(), value.size()) + ", " +
                                      encodedWord(std::string(tamil) + " new", "TSCII") + " <n@" + host +
                                      "new.example>";
             return read(copy.data(), copy.size()) - 1;
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const Mime::Object message(text);
        // a receiver that holds the message's Scope reads its To and its part as views first
        const Filter::Converters::Scope scope(message.charsets());
        const Mime::Value &own = message.header().get("to");
        ASSERT_EQ(read(own.data(), own.size()), perField);
        const std::string_view view = firstPart(message);
        const Mime::Object ownPart(view.data(), view.size());
        ASSERT_EQ(read(ownPart.header().get("to").data(), ownPart.header().get("to").size()), perField);
        const size_t decoded = message.charsets().decoding().decoded;
        const uint64_t work = message.names().work(), calls = message.names().calls();
        ASSERT_GT(work, 0U);
        const size_t conversions = LibIDN::conversions();
        EXPECT_EQ(row.read(message), perField);
        const size_t first = message.charsets().decoding().decoded;
        if (row.inMessage) {
            EXPECT_EQ(first, decoded) << "the first copy of the message's own bytes was charged again";
            // its hosts are the message's, asked of libidn once: never a budget of the copy's own
            EXPECT_EQ(message.names().work(), work);
            EXPECT_EQ(message.names().calls(), calls);
            EXPECT_EQ(LibIDN::conversions(), conversions);
        } else {
            // charged once, as a text of its own, within what the message's own read cost and its new name
            EXPECT_GT(first, decoded);
            EXPECT_LE(first - decoded, 2 * decoded);
        }
        for (size_t copy = 1; copy < again; ++copy) ASSERT_EQ(row.read(message), perField) << "copy " << copy;
        EXPECT_EQ(message.charsets().decoding().decoded, first) << "a copy made again charged again";
        EXPECT_LE(message.charsets().keys(), 4 * text.size()) << "the keys of the copies gone are held";
    }
}

TEST(ChargedOnce, TheIndexOfTheMessagesSegmentsIsBuiltOnceAndHoldsNoMoreThanTheMessage)
{
    // the shortest fields and parts that may hold an encoded word, as many as fit, beside copies of other bytes
    constexpr size_t fields = 20000, copies = 200;
    std::string text = "Content-Type: multipart/mixed; boundary=b\r\n";
    for (size_t i = 0; i < fields; ++i) text += "X: =?a?b?" + std::to_string(i % 10) + "?=\r\n";
    text += "\r\n";
    for (size_t i = 0; i < fields; ++i) text += "--b\r\nX: =?a?b?" + std::to_string(i % 10) + "?=\r\n";
    text += "--b--\r\n";
    const Mime::Object message(text);
    const Filter::Converters::Scope scope(message.charsets());
    EXPECT_EQ(message.charsets().segments(), 0U) << "indexed before any copy";
    const std::string missing = "=?a?b?x?= <a@example.org>";
    const Mime::Targets first(missing.data(), missing.size(), false);
    const size_t segments = message.charsets().segments();
    EXPECT_GE(segments, 2 * fields);
    EXPECT_LE(segments * 16, 3 * text.size());
    for (size_t copy = 0; copy < copies; ++copy) {
        const std::string other = "=?a?b?" + std::to_string(copy) + "x?= <a@example.org>";
        const Mime::Targets list(other.data(), other.size(), false);
    }
    EXPECT_EQ(message.charsets().segments(), segments);
    EXPECT_LE(message.charsets().keys(), 4 * text.size());
}

TEST(ChargedOnce, ASecondHeaderOnTheMessagesTextSharesItsBudgetsAndKeepsThemWhenTheFirstEnds)
{
    const char *tamil = "\xE0\xAE\x95\xE0\xAE\xBE\xE0\xAE\xB5\xE0\xAF\x87\xE0\xAE\xB0\xE0\xAE\xBF";
    const std::string text =
        "From: " + encodedWord(tamil, "TSCII") + " <a@example.com>\r\nTo: r@example.org\r\n\r\nHi.\r\n";
    const size_t block = text.find("\r\n\r\n") + 4;
    const struct Row
    {
        const char *what;
        // the bytes the second header reads, and whether the first ends before it does
        size_t second;
        bool firstEndsFirst;
    } rows[] = {
        {"the same text, the first ending first", text.size(), true},
        {"the same text, the second ending first", text.size(), false},
        {"the header block within the first's text, the first ending first", block, true},
        {"the header block within the first's text, the second ending first", block, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        auto first = std::make_unique<Mime::Header>(text.data(), text.size());
        auto second = std::make_unique<Mime::Header>(text.data(), row.second);
        ASSERT_EQ(&second->budgets()->charsets(), &first->budgets()->charsets());
        ASSERT_EQ(&second->budgets()->names(), &first->budgets()->names());
        const Mime::Header &left = row.firstEndsFirst ? *second : *first;
        (row.firstEndsFirst ? first : second).reset();
        // a list read from the text of the one left still draws on the message's budgets
        const Mime::Value &from = left.get("from");
        EXPECT_EQ(Filter::Converters::budgetOf(from.data()).get(), &left.budgets()->charsets());
        EXPECT_EQ(Dns::NameConversions::registered(from.data()).get(), &left.budgets()->names());
        const Mime::Mailboxes authors(from.data(), from.size(), false);
        EXPECT_EQ(authors.mailboxes()[0]->name().name(), tamil);
        const size_t charged = left.budgets()->charsets().decoding().decoded;
        EXPECT_GT(charged, 0u);
        const Mime::Mailboxes again(from.data(), from.size(), false);
        EXPECT_EQ(again.mailboxes()[0]->name().name(), tamil);
        EXPECT_EQ(left.budgets()->charsets().decoding().decoded, charged) << "the word read again charged again";
    }
}

TEST(ChargedOnce, EveryReaderOfAWordDecodesAndChargesItAlike)
{
    // what each reader makes of one word, under a budget of its own: a Subject's decoder and a display name
    const std::function<void(const std::string &)> readers[] = {
        [](const std::string &word) {
            std::string text;
            Filter::String sink(&text);
            // split in place, so that the word is read where it stands
            Filter::MimeHeaderDecode::Decoder decoder(&sink, "utf-8");
            decoder.words(word.data(), word.size(), false);
        },
        [](const std::string &word) { Mime::DisplayName(word.data(), word.size()); },
    };
    const struct Row
    {
        const char *what;
        std::string word;
    } rows[] = {
        {"a word decoded", encodedWord("\xE0\xAE\x95\xE0\xAE\xBE\xE0\xAE\xB5\xE0\xAF\x87", "TSCII")},
        {"a word of a charset iconv cannot convert", "=?x-no-such-charset?q?abc?="},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<Filter::Converters::Decoding> charged;
        for (const auto &read : readers) {
            const auto budget = std::make_shared<Filter::Converters::Budget>();
            const Filter::Converters::Registration registration(row.word.data(), row.word.size(), budget);
            const Filter::Converters::Scope scope(*budget);
            read(row.word);
            charged.push_back(budget->decoding());
            read(row.word);
            EXPECT_EQ(budget->decoding().encoded, charged.back().encoded) << "read again, charged again";
        }
        EXPECT_EQ(charged[0].encoded, charged[1].encoded);
        EXPECT_EQ(charged[0].decoded, charged[1].decoded);
        EXPECT_EQ(charged[0].encoded, row.word.size());
    }
}

TEST(ChargedOnce, ANameWhoseWordsTheRoomCannotHoldTakesNoHeapBlockForThem)
{
    // a room already full: every word not charged yet is left as it was read
    const auto budget = std::make_shared<Filter::Converters::Budget>();
    budget->fill();
    const Filter::Converters::Scope scope(*budget);
    std::string words, plain;
    for (size_t i = 0; i < 40; ++i) {
        words += "=?utf-8?q?a" + std::to_string(i % 10) + "?= ";
        plain += "abcdefghijklm" + std::to_string(i % 10) + " ";
    }
    ASSERT_EQ(words.size(), plain.size());
    size_t blocks[2];
    for (int i = 0; i < 2; ++i) {
        const std::string &text = i == 0 ? words : plain;
        const Support::HeapBlocks counted;
        const Mime::DisplayName name(text.data(), text.size());
        blocks[i] = counted.count();
        ASSERT_EQ(name.consumed(), text.size());
    }
    EXPECT_LE(blocks[0], blocks[1]) << "the words left as read took blocks of their own";
    // and they are written again as they were read, each a word of its own
    const Mime::DisplayName name(words.data(), words.size());
    Kept sink;
    name.encode(Mime::Capabilities::standard(), static_cast<Filter::Result *>(&sink), true);
    EXPECT_EQ(occurrences(sink.text, "=?utf-8?q?a3?="), 4u) << sink.text;
}
