/*
 * Checks the multipart reader and the pieces it hands out. A Header tells whether a message is
 * multipart and yields its boundary parameter. A Multipart built over the body and a Separator
 * splits it into a preamble, parts and an epilogue, and Boundary, Preamble and Epilogue each write
 * their slice back. The round-trip test rebuilds the body in order (preamble, then each part's
 * preamble and boundary line, then the epilogue) and expects the exact input bytes, so the pieces
 * must cover the body with no gap or overlap. Other tests pin boundary matching, CRLF completion,
 * the part list's allocation and how Content-Transfer-Encoding is read.
 */
#include "mail/multipart/multipart.h"

#include <string>

#include <gtest/gtest.h>

#include "../written.h"
#include "mail/header/header.h"
#include "mail/multipart/empty.h"
#include "mail/multipart/transfer_encoding.h"
#include "mime/fields/content_type.h"
#include "mime/fields/to_string.h"

using namespace Zorvane::Mime;
using MailTest::written;

namespace {

// the example of RFC 2046 section 5.1.1, with CRLF line ends
const std::string message = "From: Nathaniel Borenstein <nsb@bellcore.com>\r\n"
                            "To: Ned Freed <ned@innosoft.com>\r\n"
                            "Date: Sun, 21 Mar 1993 23:56:48 -0800 (PST)\r\n"
                            "Subject: Sample message\r\n"
                            "MIME-Version: 1.0\r\n"
                            "Content-type: multipart/mixed; boundary=\"simple boundary\"\r\n"
                            "\r\n"
                            "This is the preamble.  It is to be ignored, though it\r\n"
                            "is a handy place for composition agents to include an\r\n"
                            "explanatory note to non-MIME conformant readers.\r\n"
                            "\r\n"
                            "--simple boundary\r\n"
                            "\r\n"
                            "This is implicitly typed plain US-ASCII text.\r\n"
                            "It does NOT end with a linebreak.\r\n"
                            "--simple boundary\r\n"
                            "Content-type: text/plain; charset=us-ascii\r\n"
                            "\r\n"
                            "This is explicitly typed plain US-ASCII text.\r\n"
                            "It DOES end with a linebreak.\r\n"
                            "\r\n"
                            "--simple boundary--\r\n"
                            "\r\n"
                            "This is the epilogue.  It is also to be ignored.\r\n";

// Writes one boundary line into a ToString sink and returns its text. The closing flag picks the
// ordinary or closing form whichever form the line was read in, as WrittenAsOrdinaryOrClosing
// shows.
std::string boundaryWritten(const Boundary &boundary, bool closing)
{
    ToString sink;
    boundary.encode(&sink, closing, false);
    return sink.text();
}

}

TEST(Multipart, TheRfcExampleIsFoundAndWrittenBack)
{
    // The header reading records how many bytes it took, and the body below starts at that offset.
    Header header(message.data(), message.size());
    ASSERT_TRUE(header.multipart());
    const Value &type = header.get("content-type");
    ContentType parsed(type.data(), type.size(), true);
    // The quoted value comes back without its quotes, so the boundary keeps its inner space.
    std::string boundary = parsed.params().get("boundary");
    ASSERT_EQ(boundary, "simple boundary");

    const char *body = message.data() + header.consumed();
    size_t length = message.size() - header.consumed();
    Multipart multipart(body, length, Separator(boundary));
    // The body contains a closing "--simple boundary--" line, so the multipart counts as closed.
    ASSERT_TRUE(multipart.closed());
    // There is one part per boundary line: two ordinary lines and the closing one.
    ASSERT_EQ(multipart.parts().size(), 3u);
    // Both CRLFs before the first boundary line stay in the preamble, including the line end that
    // directly precedes the boundary.
    EXPECT_EQ(multipart.preamble().view(), "This is the preamble.  It is to be ignored, though it\r\n"
                                           "is a handy place for composition agents to include an\r\n"
                                           "explanatory note to non-MIME conformant readers.\r\n\r\n");
    // The epilogue starts just after the closing line's CRLF, so it begins with the blank line
    // that follows it.
    EXPECT_EQ(multipart.epilogue().view(), "\r\nThis is the epilogue.  It is also to be ignored.\r\n");
    // A Boundary built from a part reads the line that opens that part; only the last part's line
    // is a closing one.
    EXPECT_FALSE(Boundary(multipart.parts()[0]).closing());
    EXPECT_TRUE(Boundary(multipart.parts()[2]).closing());

    // preamble, every part's boundary line and content, epilogue
    std::string out = written(multipart.preamble());
    const auto &parts = multipart.parts();
    // Part 0 follows the message preamble directly, so only later parts write their own preamble
    // (the content since the previous boundary line). The last boundary is written in closing
    // form.
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += written(Preamble(parts[i]));
        out += boundaryWritten(Boundary(parts[i]), i + 1 == parts.size());
    }
    out += written(multipart.epilogue());
    EXPECT_EQ(out, std::string(body, length));
}

TEST(Multipart, WithoutAClosingLineTheRestIsKept)
{
    // Two ordinary boundary lines and no closing one.
    std::string body = "--b\r\npart one\r\n--b\r\nunfinished";
    Multipart multipart(body.data(), body.size(), Separator("b", 1));
    EXPECT_FALSE(multipart.closed());
    EXPECT_EQ(multipart.parts().size(), 2u);
    EXPECT_EQ(multipart.preamble().view(), "");
    // Without a closing line, the text after the last boundary line is reported as the epilogue
    // rather than dropped.
    EXPECT_EQ(multipart.epilogue().view(), "unfinished");
    // A separator that never matches gives no parts. The preamble is then the shared empty
    // preamble itself, compared by data pointer rather than by content.
    Multipart none(body.data(), body.size(), Separator("c", 1));
    EXPECT_TRUE(none.parts().empty());
    EXPECT_EQ(none.preamble().data(), empty_preamble().data());
}

TEST(Multipart, PartsAreOneBlockOfTheSizeTheyTakeUpToTheClosingLine)
{
    struct Case
    {
        const char *shape;
        std::string body;
        size_t parts;
    };
    std::string many;
    // 100000 lines of just "--b\r\n", each starting a part with no content.
    for (int i = 0; i < 100000; ++i) many += "--b\r\n";
    const Case cases[] = {
        {"many boundary lines", many, 100000},
        {"lines after the closing one", "--b\r\na\r\n--b--\r\n--b\r\n--b\r\n", 2},
        {"none", "a\r\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shape);
        const Multipart multipart(c.body.data(), c.body.size(), Separator("b", 1));
        EXPECT_EQ(multipart.parts().size(), c.parts);
        // Capacity equal to size means the list is allocated once at its final length, with no
        // spare room left by growth.
        EXPECT_EQ(multipart.parts().capacity(), c.parts);
    }
    // A Part stays three words, so the 100000-part case holds 300000 words of places.
    static_assert(sizeof(Part) == 3 * sizeof(size_t));
}

TEST(Boundary, MatchesItsSeparatorOnly)
{
    Separator separator("simple", 6);
    struct Case
    {
        std::string line;
        bool matches;
    } cases[] = {
        {"--simple\r\n", true}, {"--simple--\r\n", true},    {"--simpl\r\n", false},  {"--simplex\r\n", false},
        {"--simple", false},    {"--simple\n", false},       {"--SIMPLE\r\n", false}, {"--simple \r\n", false},
        {"\r\n", false},        {"--simple----\r\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // Matching is exact and case-sensitive. CRLF must follow the name directly or after one
        // "--". A bare LF, no line end, a trailing space, other letters or extra dashes all fail
        // to match.
        EXPECT_EQ(Boundary(c.line.data(), c.line.size()) == separator, c.matches);
    }
}

TEST(Boundary, WrittenAsOrdinaryOrClosing)
{
    std::string ordinary = "--b\r\n", closing = "--b--\r\n";
    Boundary line(ordinary.data(), ordinary.size()), last(closing.data(), closing.size());
    EXPECT_EQ(boundaryWritten(line, false), "--b\r\n");
    EXPECT_EQ(boundaryWritten(line, true), "--b--\r\n");
    EXPECT_EQ(boundaryWritten(last, true), "--b--\r\n");
    EXPECT_EQ(boundaryWritten(last, false), "--b\r\n");
    // A default-constructed Boundary writes nothing, even when asked for the closing form.
    EXPECT_EQ(boundaryWritten(Boundary(), true), "");
}

TEST(Preamble, WrittenToEndWithCrlf)
{
    struct Case
    {
        std::string text;
        std::string written;
    } cases[] = {{"note", "note\r\n"}, {"note\r\n", "note\r\n"}, {"note\r", "note\r\n"}, {"", ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Preamble and Epilogue follow the same ending rule. The Preamble is given a default
        // Boundary.
        EXPECT_EQ(written(Preamble(c.text.data(), c.text.size(), Boundary())), c.written);
        EXPECT_EQ(written(Epilogue(c.text.data(), c.text.size())), c.written);
    }
    EXPECT_EQ(written(empty_preamble()), "");
    EXPECT_EQ(written(empty_epilogue()), "");
    // Every call to empty_value returns the same object.
    EXPECT_EQ(&empty_value(), &empty_value());
}

TEST(TransferEncoding, ReadFromTheHeader)
{
    struct Case
    {
        std::string block;
        int encoding;
    } cases[] = {
        {"X: y\r\n\r\n", ContentTransferEncoding::sevenBit},
        {"Content-Transfer-Encoding: BASE64\r\n\r\n", ContentTransferEncoding::base64},
        {"content-transfer-encoding: quoted-printable\r\n\r\n", ContentTransferEncoding::quotedPrintable},
        {"Content-Transfer-Encoding: x-uuencode\r\n\r\n", ContentTransferEncoding::sevenBit},
        {"Content-Transfer-Encoding:\r\n\r\n", ContentTransferEncoding::sevenBit},
        {"Content-Transfer-Encoding: 8bit\r\nContent-Transfer-Encoding: binary\r\n\r\n",
         ContentTransferEncoding::eightBit},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.block);
        Header header(c.block.data(), c.block.size());
        // The static extract and the object built over the header must agree. A missing field, an
        // unknown token or an empty value reads as sevenBit, and the field name and value match
        // case-insensitively. Fields giving 8bit then binary yield eightBit.
        EXPECT_EQ(TransferEncoding::extract(header), c.encoding);
        EXPECT_EQ(TransferEncoding(&header).value(), c.encoding);
    }
}
