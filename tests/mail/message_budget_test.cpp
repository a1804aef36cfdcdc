// The budgets of a message (libidn's work, decoded text) are the message's,
// whoever reads or writes it: the largest messages a mailer writes are read
// whole, and shapes made to be dear stay within them without a caller's
// Scope, however the message is read.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter/converters.h"
#include "filter/result.h"
#include "mail/address/mailboxes.h"
#include "mail/address/targets.h"
#include "mail/header/object.h"
#include "mail/multipart/multipart.h"
#include "mime/fields/capabilities.h"
#include "resolver/jobs/exception.h"
#include "resolver/names/lib_idn.h"
#include "resolver/names/name_conversions.h"

using namespace Zorvane;
using Zorvane::Dns::LibIDN;

namespace {

/** a sink that counts what it is given and keeps the text when asked */
class Counted : public Filter::Result
{
public:
    size_t bytes = 0;
    std::string text;
    bool keep = false;

    using Result::append;
    size_t append(const char *data, size_t size, bool) override
    {
        bytes += size;
        if (keep) text.append(data, size);
        return size;
    }
};

size_t occurrences(const std::string &text, const std::string &word)
{
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++count;
    return count;
}

/** a distinct domain of so many code points: "r<i>" and letters of the script in labels of ten, then ".example" */
std::string domain(size_t i, size_t points, const std::string &letter)
{
    constexpr size_t tail = 8, perLabel = 10;
    std::string name = "r" + std::to_string(i);
    size_t count = name.size(), inLabel = 0;
    while (count + tail < points) {
        if (inLabel == perLabel) {
            if (count + tail + 2 > points) break;
            name += '.';
            ++count;
            inLabel = 0;
        }
        name += letter;
        ++count;
        ++inLabel;
    }
    return name + ".example";
}

std::string written(const Mime::Object &object, const Mime::Capabilities &capabilities, bool keep)
{
    Counted sink;
    sink.keep = keep;
    object.header().encode(capabilities, &sink, true);
    return keep ? sink.text : std::string(sink.bytes, ' ');
}

}

TEST(MessageBudgets, AMessageOfManyRecipientsAtDistinctIdnDomainsIsReadWhole)
{
    struct Row
    {
        size_t recipients;
        size_t points;
        const char *script;
        const char *letter;
    };
    const Row rows[] = {
        {500, 38, "Latin", "\xC3\xA4"},    {500, 60, "Cyrillic", "\xD0\xB4"}, {500, 60, "Han", "\xE4\xB8\xAD"},
        {1000, 20, "Latin", "\xC3\xA4"},   {1000, 38, "Han", "\xE4\xB8\xAD"}, {1000, 60, "Latin", "\xC3\xA4"},
        {1000, 60, "Han", "\xE4\xB8\xAD"},
    };
    for (const Row &row : rows) {
        for (bool receiverScope : {true, false}) {
            SCOPED_TRACE(std::to_string(row.recipients) + " recipients at " + std::to_string(row.points) +
                         " code points of " + row.script + (receiverScope ? ", a receiver's Scope open" : ""));
            std::vector<std::string> domains;
            std::string text = "From: a@example.com\r\nTo: ";
            for (size_t i = 0; i < row.recipients; ++i) {
                domains.push_back(domain(i, row.points, row.letter));
                text += (i ? ", r" : "r") + std::to_string(i) + "@" + domains.back();
            }
            text += "\r\nSubject: hi\r\n\r\nHi.\r\n";
            const Mime::Object object(text);
            std::optional<Dns::NameConversions::Scope> names;
            if (receiverScope) names.emplace();
            const Mime::Value &to = object.header().get("to");
            const Mime::Targets list(to.data(), to.size(), false);
            ASSERT_EQ(list.size(), row.recipients);
            size_t read = 0;
            for (size_t i = 0; i < list.size(); ++i) {
                try {
                    const auto target = list.target(i);
                    const auto mailbox = target->members()[0];
                    EXPECT_STREQ(mailbox->address().hostname().unicode(), domains[i].c_str());
                    ++read;
                } catch (const std::exception &error) {
                    ADD_FAILURE() << "recipient " << i << " lost: " << error.what();
                    break;
                }
            }
            EXPECT_EQ(read, row.recipients);
            EXPECT_TRUE(object.header().valid());
            // written for a transport of 7 bits, every host name in its ASCII form
            const std::string seven = written(object, Mime::Capabilities::standard(), true);
            EXPECT_EQ(occurrences(seven, "\xC3"), 0u);
            EXPECT_GE(occurrences(seven, "@xn--"), row.recipients);
        }
    }
}

TEST(MessageBudgets, HostNamesMadeToBeDearCostLibidnTheMessagesBudgetWhoeverReadsThem)
{
    // a label of 63 U+FDFA (18 characters under NFKC each) in every field or part, each name distinct: without
    // a budget of the message's, every reader asks libidn for each again (some milliseconds a name)
    std::string label;
    for (int i = 0; i < 63; ++i) label += "\xEF\xB7\xBA";
    constexpr size_t fields = 2000;
    std::string header = "From: a@example.com\r\n", parts = "--b\r\n";
    for (size_t i = 0; i < fields; ++i) {
        const std::string host = "d" + std::to_string(i) + "." + label;
        header += "To: a@" + host + "\r\n";
        parts += "From: a@" + host + "\r\n\r\nHi.\r\n--b\r\n";
    }
    const std::string flat = header + "\r\nHi.\r\n";
    const std::string multipart = "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n" + parts;
    // what a message of half a megabyte pays for: a few dozen such names, asked once or twice each
    constexpr size_t mostCalls = 400;
    const struct Reader
    {
        const char *what;
        const std::string *text;
        std::function<size_t(const Mime::Object &)> read;
    } readers[] = {
        {"Header::valid()", &flat, [](const Mime::Object &object) { return object.header().valid() ? 1 : 0; }},
        {"written for 8 bits", &flat,
         [](const Mime::Object &object) { return written(object, Mime::Capabilities::utf8(), false).size(); }},
        // the hosts past the budget have no ASCII form: the writer is told so, never given their UTF-8
        {"written for 7 bits", &flat,
         [](const Mime::Object &object) {
             EXPECT_THROW(written(object, Mime::Capabilities::standard(), false), Dns::UnconvertedName);
             return 0;
         }},
        {"each To read as a list, and its items", &flat,
         [](const Mime::Object &object) {
             size_t read = 0;
             for (const Mime::Line &line : object.header().lines()) {
                 if (!line.key().same("to", 2)) continue;
                 const Mime::Targets list(line.value().data(), line.value().size(), false);
                 for (const auto &target : list.targets()) read += target->members().size();
             }
             return read;
         }},
        {"parts read one by one", &multipart,
         [](const Mime::Object &object) {
             size_t read = 0;
             const Mime::Multipart body(object.body(), object.bodySize(), Mime::Separator("b", 1));
             for (const Mime::Part &part : body.parts()) {
                 const Mime::Object one(part.text(), part.preamble());
                 read += one.header().valid() ? 1 : 0;
                 const Mime::Value &from = one.header().get("from");
                 read += Mime::Mailboxes(from.data(), from.size(), false).size();
             }
             return read;
         }},
    };
    for (const Reader &reader : readers) {
        SCOPED_TRACE(reader.what);
        ASSERT_EQ(Dns::NameConversions::current(), nullptr);
        const Mime::Object object(*reader.text);
        const size_t before = LibIDN::conversions();
        reader.read(object);
        EXPECT_LE(LibIDN::conversions() - before, mostCalls);
    }
}

TEST(MessageBudgets, AHeaderWrittenAgainIsAtMostEightTimesTheOneRead)
{
    // TSCII makes 12 bytes of UTF-8 of the byte 0x82, "goKC" is three of them: a word of 20 gives 720 bytes
    // from 92, written again as encoded words of some 2700 bytes. For a transport of 7 bits each word has a raw umlaut
    // beside it, so that its field is written again; under capabilities that take 8-bit text verbatim every field is.
    std::string tscii = "=?tscii?b?";
    for (int i = 0; i < 20; ++i) tscii += "goKC";
    tscii += "?=";
    std::string koi8r = "=?koi8-r?b?";
    for (int i = 0; i < 15; ++i) koi8r += "wcLD";
    koi8r += "?=";
    const struct Row
    {
        const char *shape;
        std::function<std::string(size_t, const std::string &)> unit;
        std::string head;
        std::string tail;
        std::string word;
        // legitimate text, decoded whole: its words are written again as UTF-8
        bool decodedWhole;
    } rows[] = {
        {"X- fields of one TSCII word",
         [](size_t i, const std::string &word) { return "X-" + std::to_string(i) + ": " + word + "\r\n"; }, "", "",
         tscii, false},
        {"one Subject of TSCII words", [](size_t, const std::string &word) { return " " + word; }, "Subject:", "\r\n",
         tscii, false},
        {"a To of groups named by TSCII words", [](size_t, const std::string &word) { return word + ": ;, "; },
         "To: ", "a@example.com\r\n", tscii, false},
        {"X- fields of one UTF-8 word",
         [](size_t i, const std::string &word) { return "X-" + std::to_string(i) + ": " + word + "\r\n"; }, "", "",
         "=?utf-8?b?w6Q=?=", true},
        {"one Subject of UTF-8 words", [](size_t, const std::string &word) { return " " + word; }, "Subject:", "\r\n",
         "=?utf-8?b?w6Q=?=", true},
        {"a To of groups named by UTF-8 words", [](size_t, const std::string &word) { return word + ": ;, "; },
         "To: ", "a@example.com\r\n", "=?utf-8?b?w6Q=?=", true},
    };
    const struct Transport
    {
        const char *what;
        Mime::Capabilities capabilities;
        std::string beside;
    } transports[] = {
        {"7 bits", Mime::Capabilities::standard(), " \xC3\xA4"},
        {"every field made again", Mime::Capabilities(true, true, {998, 78}), ""},
    };
    constexpr size_t size = 400000;
    for (const Row &row : rows) {
        for (const Transport &transport : transports) {
            SCOPED_TRACE(std::string(row.shape) + ", written for " + transport.what);
            std::string header = "From: a@example.com\r\n" + row.head;
            for (size_t i = 0; header.size() < size; ++i) header += row.unit(i, row.word + transport.beside);
            header += row.tail;
            const Mime::Object object(header + "\r\nHi.\r\n");
            const std::string again = written(object, transport.capabilities, true);
            EXPECT_LE(again.size(), 8 * header.size());
            if (row.decodedWhole) {
                const std::string opening = row.word.substr(0, row.word.find("?b?") + 3);
                EXPECT_EQ(occurrences(again, opening), 0u) << "a legitimate word left as it was read";
            }
        }
    }
}
