// Text that grows when decoded (TSCII makes 12 bytes of UTF-8 of the byte
// 0x82) is decoded no further than what its field may become, and a field of
// ordinary words is decoded whole.
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encoded_words.h"
#include "filter/charset.h"
#include "filter/mime_header_decode.h"
#include "filter/mime_hex.h"
#include "filter/mime_word.h"
#include "filter/result.h"
#include "filter/string.h"
#include "mail/address/display_name.h"
#include "mail/address/fault.h"
#include "mail/address/local_part.h"
#include "mail/address/mailbox.h"
#include "mail/address/targets.h"
#include "mail/header/line.h"
#include "mime/fields/capabilities.h"
#include "mime/fields/content_type.h"
#include "mime/fields/param_decoder.h"

using namespace Zorvane;
using MailTest::base64;
using Zorvane::Filter::MimeWord;

namespace {

/** a sink that counts what it is given */
class Counted : public Filter::Result
{
public:
    size_t bytes = 0;

    using Result::append;
    size_t append(const char *, size_t size, bool) override
    {
        bytes += size;
        return size;
    }
};

enum class Kind { localPart, groupName, displayName, parameter, subject };

/** what a field of the kind keeps or writes of the text, and what it may at most */
struct Kept
{
    size_t bytes;
    size_t bound;
};

/** one encoded word of count times the byte in the charset, in base64 */
std::string wordOf(const std::string &charset, char byte, size_t count)
{
    return "=?" + charset + "?b?" + base64(std::string(count, byte)) + "?=";
}

Kept kept(Kind kind, const std::string &charset, char byte, size_t count)
{
    const std::string word = wordOf(charset, byte, count);
    switch (kind) {
    case Kind::localPart: {
        const std::string text = word + "@example.com";
        Mime::Fault fault;
        const Mime::Mailbox mailbox(text.data(), text.size(), fault);
        return {fault ? 0 : mailbox.address().localPart().value().size(), Mime::LocalPart::longestDecoded};
    }
    case Kind::groupName: {
        const std::string text = word + ": a@example.com;";
        const Mime::Targets targets(text.data(), text.size(), false);
        const size_t name = targets.targets().size() == 1 ? targets.targets()[0]->name().name().size() : 0;
        // left encoded past it: the word as read
        return {name, Mime::DisplayName::longestDecoded + word.size()};
    }
    case Kind::displayName: {
        const std::string text = word + " <a@example.com>";
        Mime::Fault fault;
        const Mime::Mailbox mailbox(text.data(), text.size(), fault);
        return {fault ? 0 : mailbox.name().name().size(), Mime::DisplayName::longestDecoded + word.size()};
    }
    case Kind::parameter: {
        // raw bytes in a quoted extended value, as Header::valid() reads a Content-Type
        const std::string value = charset + "''" + std::string(count, byte);
        const std::string text = "text/plain; a*=\"" + value + "\"";
        const Mime::ContentType type(text.data(), text.size(), true);
        return {type.params().get("a").size(), Mime::ParamDecoder::limit(value.size())};
    }
    case Kind::subject: {
        const std::string text = "Subject: " + word + "\r\n";
        const Mime::Line line(text.data(), text.size());
        Counted sink;
        line.encode(Mime::Capabilities(true, true, {998, 78}), &sink, false);
        // what is decoded is a line or growth times the word at most, and written again as Q words with their
        // folds (under 4 characters a byte), or the word as read with them
        return {sink.bytes, 4 * MimeWord::longestDecodedOf(word.size()) + 64};
    }
    }
    return {0, 0};
}

}

TEST(DecodedText, EachFieldKeepsNoMoreThanItsBoundOfAWordThatGrows)
{
    struct Row
    {
        Kind kind;
        const char *name;
        const char *charset;
        char byte;
        // bytes of UTF-8 each byte makes
        size_t width;
    };
    const Row rows[] = {
        {Kind::localPart, "local part", "tscii", '\x82', 12},
        {Kind::localPart, "local part", "iso-8859-1", '\xE4', 2},
        {Kind::localPart, "local part", "utf-8", 'a', 1},
        {Kind::groupName, "group name", "tscii", '\x82', 12},
        {Kind::groupName, "group name", "windows-1252", '\x80', 3},
        {Kind::displayName, "display name", "tscii", '\x82', 12},
        {Kind::displayName, "display name", "utf-8", 'a', 1},
        {Kind::parameter, "quoted extended parameter", "tscii", '\x82', 12},
        {Kind::parameter, "quoted extended parameter", "iso-8859-1", '\xE4', 2},
        {Kind::subject, "Subject written again", "tscii", '\x82', 12},
        {Kind::subject, "Subject written again", "windows-1252", '\x80', 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.name) + " in " + row.charset);
        // a word of a few characters is decoded whole
        const Kept few = kept(row.kind, row.charset, row.byte, 3);
        if (row.kind != Kind::subject) {
            EXPECT_EQ(few.bytes, 3 * row.width);
        }
        for (size_t count : {size_t(3000), size_t(300000)}) {
            SCOPED_TRACE(count);
            const Kept many = kept(row.kind, row.charset, row.byte, count);
            EXPECT_LE(many.bytes, many.bound);
        }
    }
}

TEST(DecodedText, AWordStopsDecodingABlockPastItsLimitAndLeavesTheStringAsItWas)
{
    struct Row
    {
        const char *shape;
        std::string word;
        size_t limit;
        MimeWord::Decoded outcome;
        size_t decoded;
    };
    const std::string big(300000, '\x82');
    const Row rows[] = {
        {"TSCII base64 within", wordOf("tscii", '\x82', 2), 24, MimeWord::Decoded::whole, 24},
        {"TSCII base64 past", wordOf("tscii", '\x82', 3), 24, MimeWord::Decoded::passed, 0},
        {"TSCII base64 far past", "=?tscii?b?" + base64(big) + "?=", 998, MimeWord::Decoded::passed, 0},
        {"TSCII Q far past", "=?tscii?q?" + std::string(300000, 'a') + "?=", 998, MimeWord::Decoded::passed, 0},
        {"broken base64 far past", "=?utf-8?b?" + std::string(300000, 'Q') + "*?=", 998, MimeWord::Decoded::passed, 0},
        {"unknown charset", "=?x-unknown?q?a?=", 998, MimeWord::Decoded::dropped, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.shape);
        const MimeWord word(row.word.data(), row.word.size(), false);
        std::string into = "kept";
        EXPECT_EQ(word.decode("utf-8", into, row.limit), row.outcome);
        EXPECT_EQ(into.size(), 4 + row.decoded);
        EXPECT_EQ(into.substr(0, 4), "kept");
    }
}

TEST(DecodedText, AWordWrittenPastItsLimitIsWrittenAsItWasRead)
{
    const std::string word = wordOf("tscii", '\x82', 3000);
    const MimeWord mime(word.data(), word.size(), false);
    std::string written;
    Filter::String sink(&written);
    size_t decoded = 0;
    mime.writeWithin("utf-8", &sink, MimeWord::longestDecoded, decoded);
    EXPECT_EQ(written, word);
    EXPECT_EQ(decoded, 0u);
    const std::string small = wordOf("tscii", '\x82', 3);
    written.clear();
    MimeWord(small.data(), small.size(), false).writeWithin("utf-8", &sink, MimeWord::longestDecoded, decoded);
    EXPECT_EQ(written.size(), 36u);
    EXPECT_EQ(decoded, 36u);
}

TEST(DecodedText, ASubjectOfOneWordLongerThanALineIsDecodedWhole)
{
    // 400 CJK characters, 1200 bytes of UTF-8, as some mailers write a Subject: in one encoded word
    std::string text;
    for (size_t i = 0; i < 400; ++i) text += i % 2 ? "\xe6\x97\xa5" : "\xe6\x9c\xac";
    struct Row
    {
        const char *charset;
        char encoding;
    };
    const Row rows[] = {{"utf-8", 'b'}, {"utf-8", 'q'}, {"GB2312", 'b'}, {"ISO-2022-JP", 'b'}, {"Big5", 'b'}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.charset) + " " + row.encoding);
        std::string bytes;
        {
            Filter::String sink(&bytes);
            Filter::Charset charset(&sink, "utf-8", row.charset);
            charset.process(text);
            charset.flush();
        }
        std::string data = base64(bytes);
        if (row.encoding == 'q') {
            data.clear();
            for (const char c : bytes) data.append(Filter::MimeHex(c).data(), Filter::MimeHex::size);
        }
        const std::string word = "=?" + std::string(row.charset) + "?" + row.encoding + "?" + data + "?=";
        ASSERT_GT(word.size(), 998u);
        for (const std::string &subject : {word, "Re: " + word + " ok"}) {
            std::string decoded;
            Filter::String sink(&decoded);
            {
                Filter::MimeHeaderDecode decode("utf-8", &sink);
                decode.process(subject);
            }
            EXPECT_EQ(decoded, subject == word ? text : "Re: " + text + " ok");
        }
    }
}
