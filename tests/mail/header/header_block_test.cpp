/*
 * Reads whole header blocks and checks what comes back. Sample blocks must be written back byte
 * for byte once line ends are CRLF, and reading must stop at the empty line before a body. A line
 * with no colon throws ParseError with an offset. 8-bit subjects written in 7-bit form must decode
 * back through a Python reader, and each line's name must be a view of its key; crlf builds the
 * expected text.
 */
#include <string>

#include <gtest/gtest.h>

#include "../python_reader.h"
#include "../written.h"
#include "mail/header/errors.h"
#include "mail/header/header.h"

using namespace Zorvane::Mime;
using MailTest::written;

namespace {

// Puts a CR before each LF that lacks one, so "a\nb\r\n" becomes "a\r\nb\r\n"; lone CRs and
// existing CRLFs are left alone.
std::string crlf(std::string text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

}

TEST(HeaderBlock, RealBlocksRoundTripByteForByte)
{
    const std::string blocks[] = {
        // RFC 5322 A.1.1
        "From: John Doe <jdoe@machine.example>\r\nTo: Mary Smith <mary@example.net>\r\n"
        "Subject: Saying Hello\r\nDate: Fri, 21 Nov 1997 09:55:06 -0600\r\n"
        "Message-ID: <1234@local.machine.example>\r\n\r\n",
        // A.1.2, with lone LF line ends
        "From: \"Joe Q. Public\" <john.q.public@example.com>\n"
        "To: Mary Smith <mary@x.test>, jdoe@example.org, Who? <one@y.test>\n"
        "Cc: <boss@nil.test>, \"Giant; \\\"Big\\\" Box\" <sysservices@example.net>\n"
        "Date: Tue, 1 Jul 2003 10:52:37 +0200\nMessage-ID: <5678.21-Nov-1997@example.com>\n\n",
        // A.1.3 groups
        "From: Pete <pete@silly.example>\r\n"
        "To: A Group:Ed Jones <c@a.test>,joe@where.test,John <jdoe@one.test>;\r\n"
        "Cc: Undisclosed recipients:;\r\nDate: Thu, 13 Feb 1969 23:32:54 -0330\r\n\r\n",
        // folded Received lines and a tab continuation
        "Received: from mail.example.org (mail.example.org [192.0.2.25])\r\n"
        "\tby mx.example.com (Postfix) with ESMTPS id 4F2B1C0123\r\n"
        "\tfor <user@example.com>; Mon, 2 Jan 2023 10:00:00 +0000 (UTC)\r\n"
        "Received: by 2002:a05:6a10:9e8c:0:0:0:0 with SMTP id b12csp123456pxh;\r\n"
        "        Mon, 2 Jan 2023 02:00:00 -0800 (PST)\r\n\r\n",
        // encoded words and 8-bit bytes, read and written raw
        "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?= aus =?iso-8859-1?q?K=F6ln?=\r\n"
        "From: =?ISO-8859-1?Q?Keld_J=F8rn_Simonsen?= <keld@dkuug.dk>\r\n"
        "X-Raw: caf\xc3\xa9 cr\xc3\xa8me\r\n\r\n",
        // the obsolete form with blanks before the colon, and empty values
        "Subject : obsolete\r\nX-Empty:\r\nX-Blank:   \r\nComments:\r\n  starts on the next line\r\n\r\n",
        // MIME fields with parameters folded over lines
        "MIME-Version: 1.0\r\nContent-Type: multipart/alternative;\r\n"
        " boundary=\"----=_Part_12345_67890.1672650000000\"\r\n"
        "Content-Transfer-Encoding: 7bit\r\n\r\n",
        // DKIM-like signature with long folded tags
        "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.com; s=sel;\r\n"
        "\th=from:to:subject:date; bh=2jUSOH9NhtVGCQWNr9BrIAPreKQjO6Sn7XIkfJVOzv8=;\r\n"
        "\tb=AuUoFEfDxTDkHlLXSZEpZj79LICEps6eda7W3deTVFOk4yAUoqOB4nujc7YopdG5dWLSdNg6x\r\n"
        "\t NAZpOPr+JNcFdxEhHo3rjHT0=\r\n"
        "Authentication-Results: mx.example.com; dkim=pass header.i=@example.com\r\n\r\n",
        // a block without an empty line, ending at the end of the text
        "X-Mailer: test\r\nX-Priority: 3\r\n",
        // trailing blanks, a lone CR inside a value, a name without a row
        "X-Spaces: value   \r\nX-CR: a\rb\r\nList-Unsubscribe: <mailto:u@example.com?subject=unsubscribe>\r\n\r\n",
    };
    for (const auto &block : blocks) {
        SCOPED_TRACE(block);
        Header header(block.data(), block.size());
        // Every byte must be consumed, with or without a closing empty line.
        EXPECT_EQ(header.consumed(), block.size());
        std::string expected = crlf(block);
        // a lone CR inside a value is written as a fold
        for (size_t at = expected.find("\rb"); at != std::string::npos; at = expected.find("\rb"))
            expected.replace(at, 1, "\r\n ");
        // Blocks whose values are all 7-bit are written with standard capabilities and the rest
        // with utf8, so their 8-bit bytes come out raw, as they were read.
        const Capabilities &capabilities = header.sevenbit() ? Capabilities::standard() : Capabilities::utf8();
        // a block without its empty line gets one
        bool ended = block.ends_with("\n\n") || block.ends_with("\r\n\r\n");
        // So a block ending in "X-Priority: 3\r\n" is expected back followed by one more "\r\n".
        EXPECT_EQ(written(header, capabilities), expected + (ended ? "" : "\r\n"));
    }
}

TEST(HeaderBlock, TheBodyIsNotRead)
{
    std::string message = "To: a@b.example\r\n\r\nbody: not a field\r\n";
    Header header(message.data(), message.size());
    EXPECT_EQ(header.size(), 1u);
    EXPECT_EQ(header.consumed(), 19u);
    EXPECT_EQ(header.eol(), message.data() + 17);
}

TEST(HeaderBlock, ALineThatIsNoFieldIsReportedWhereItIs)
{
    std::string block = "To: a@b.example\r\nthis is no field\r\nX: y\r\n\r\n";
    try {
        Header header(block.data(), block.size());
        FAIL() << "read";
    } catch (const ParseError &error) {
        EXPECT_STREQ(error.what(), "Missing colon");
        // 35 is the 17 bytes of the first line plus the 16 of the bad line and its CRLF, so the
        // position given is where the following line starts.
        EXPECT_EQ(error.position(), 35u);
    }
}

TEST(HeaderBlock, EightBitSubjectsBecomeEncodedWordsPythonDecodes)
{
    // One subject holds =, ? and _, which encoded words treat specially, and is long enough to
    // need folding.
    const std::string subjects[] = {
        "Gr\xc3\xbc\xc3\x9f"
        "e aus K\xc3\xb6ln",
        "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe4\xbb\xb6\xe5\x90\x8d",
        "caf\xc3\xa9 = ? _ with specials and a rather long tail that must be folded over more than one line "
        "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac",
    };
    std::vector<std::string> values;
    for (const auto &subject : subjects) {
        std::string block = "Subject: " + subject + "\r\n\r\n";
        Header header(block.data(), block.size());
        std::string seven = written(header, Capabilities::standard());
        // Standard capabilities allow no byte at or above 0x80.
        for (unsigned char c : seven) ASSERT_LT(c, 0x80) << seven;
        ASSERT_EQ(seven.rfind("Subject: ", 0), 0u);
        ASSERT_EQ(seven.substr(seven.size() - 4), "\r\n\r\n");
        // unfolded, as a reader does before decoding
        std::string value = seven.substr(9, seven.size() - 13);
        for (size_t at = value.find("\r\n"); at != std::string::npos; at = value.find("\r\n")) value.erase(at, 2);
        values.push_back(value);
    }
    // All values go to the reader in one call; each answer must be a single item equal to its
    // original subject, byte for byte.
    auto decoded = MailTest::python("decode", values);
    ASSERT_EQ(decoded.size(), std::size(subjects));
    for (size_t i = 0; i < decoded.size(); ++i) {
        ASSERT_EQ(decoded[i].size(), 1u);
        EXPECT_EQ(decoded[i][0], subjects[i]) << values[i];
    }
}

TEST(HeaderBlock, TheNameOfALineIsItsKey)
{
    // a name beyond what a compact record holds is kept apart
    const std::string block = "To: a@b.example\r\n" + std::string(40000, 'n') + ": long\r\nX-Y :  z\r\n\r\n";
    Header header(block.data(), block.size());
    header.append("Added", "value");
    ASSERT_EQ(header.size(), 4u);
    for (size_t i = 0; i < header.size(); ++i) {
        SCOPED_TRACE(i);
        // name(i) must equal the key's view in both content and address, for the read lines, the
        // overlong one and the appended one alike.
        EXPECT_EQ(header.name(i), header.line(i).key().view());
        EXPECT_EQ(header.name(i).data(), header.line(i).key().data());
    }
    // The blank before the colon in "X-Y :" is not part of the name.
    EXPECT_EQ(header.name(2), "X-Y");
}
