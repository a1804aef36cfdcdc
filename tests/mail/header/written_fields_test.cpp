// A header written again makes each structured field by its class, and one
// the class refuses is written as it was read: a header may hold millions
// of broken fields, so the writer asks each class without a throw, and free
// text folds into encoded words without one per line. Counted in
// exceptions thrown, never timed.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../written.h"
#include "mail/header/line.h"
#include "support/fixtures/thrown_count.h"

using namespace Zorvane::Mime;
using MailTest::written;

namespace {

// capabilities under which no field is written as it was read: every one is made again by its class
const Capabilities rewriting(true, true, {998, 78});

struct Case
{
    const char *field;
    // written as read (line end aside) by both writers: its class refuses it
    bool refused;
};

const std::vector<Case> cases{
    {"From: a@", true},
    {"From: \xC3\xA4@", true},
    {"From: a@b.example x", true},
    {"From: a@b.example, broken", true},
    {"To: a@", true},
    {"To: g: a@b.example;x", true},
    {"Cc: \xC3\xA4@", true},
    {"Bcc: a@b.example, g: c@d.example; x", true},
    {"Sender: a@", true},
    {"Sender: a@b.example, c@d.example", true},
    {"Reply-To: a@", true},
    {"Resent-From: <a@b.example", true},
    {"Content-Type: x", true},
    {"Content-Type: multipart/mixed", true},
    {"Content-Type: text/pl\xC3\xA4in", true},
    {"Content-Disposition: ;", true},
    {"Content-Disposition: at tachment", true},
    {"Content-Transfer-Encoding: x", true},
    {"Content-Transfer-Encoding: \xC3\xA4", true},
    {"Content-ID: x", true},
    {"Content-ID: <a", true},
    {"Authentication-Results: ;", true},
    {"Authentication-Results: mx.example.com; dkim", true},
    {"Authentication-Results: mx.example.com", true},
    // a broken property refuses the field as a broken result does
    {"Authentication-Results: mx.example.com; dkim=pass junk", true},
    {"Authentication-Results: mx.example.com; dkim=pass header.d=b.example x=", true},
    {"Authentication-Results: mx.example.com; spf=fail smtp.mailfrom=a@b.example (c) ::; dkim=pass", true},
    // made again by their classes, names as encoded words where the writer takes no 8-bit text
    {"From: J\xC3\xB6rg <a@b.example>", false},
    {"To: G\xC3\xBCppe: a@b.example;, c@d.example", false},
    {"Sender: \"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\" <a@b.example>",
     false},
    {"Content-Type: text/plain; name=\"\xC3\xA4.txt\"", false},
    {"Content-Disposition: attachment; filename=a.txt", false},
    {"Content-Transfer-Encoding: base64", false},
    {"Content-ID: <a@b.example>", false},
    {"Authentication-Results: mx.example.com; dkim=pass header.d=b.example", false},
    {"Subject: gr\xC3\xBC\xC3\x9F dich", false},
};

// the field as a header holds it, with its line end
std::string writtenLine(std::string field, const Capabilities &capabilities)
{
    field += "\r\n";
    return written(Line(field.data(), field.size()), capabilities);
}

}

TEST(WrittenFields, BrokenStructuredFieldsAreWrittenAsReadWithoutAnException)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        for (const Capabilities *capabilities : {&rewriting, &Capabilities::standard()}) {
            Support::ThrownCount thrown;
            const std::string text = writtenLine(c.field, *capabilities);
            EXPECT_EQ(thrown.count(), 0u);
            if (c.refused) {
                EXPECT_EQ(text, std::string(c.field) + "\r\n");
                continue;
            }
            // made by its class: under the standard capabilities its 8-bit text became 7-bit
            const bool sevenbit =
                std::all_of(text.begin(), text.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; });
            if (capabilities == &Capabilities::standard()) {
                EXPECT_TRUE(sevenbit) << text;
            }
        }
    }
}

TEST(WrittenFields, LongFreeTextFoldsIntoEncodedWordsWithoutAnExceptionPerLine)
{
    // one word of 20,000 umlauts, and as many apart: every line of encoded words is a fold
    std::string word, words;
    for (size_t i = 0; i < 20000; ++i) {
        word += "\xC3\xA4";
        words += "\xC3\xA4 ";
    }
    for (const std::string &value : {word, words}) {
        for (const char *name : {"Subject: ", "X-Note: "}) {
            SCOPED_TRACE(name);
            const std::string field = name + value;
            Support::ThrownCount thrown;
            const std::string text = writtenLine(field, Capabilities::standard());
            EXPECT_EQ(thrown.count(), 0u);
            // folded into lines of at most 78 characters, each holding at least one encoded character
            size_t lines = 0, start = 0;
            for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
                EXPECT_LE(end - start, 78u) << "line " << lines;
                start = end + 2;
                ++lines;
            }
            EXPECT_GT(lines, 20000u / 11);
            EXPECT_EQ(text.find_first_of("\x80\xff"), std::string::npos);
        }
    }
}
