#include "browse/url/log_text.h"

#include <string>

#include <gtest/gtest.h>

using Zorvane::Browse::LogText;

TEST(LogText, OutsideBytesStayOnOneBoundedLine)
{
    struct Case
    {
        const char *name;
        std::string text;
        size_t limit;
        std::string logged;
    };
    const Case cases[] = {
        {"plain", "plain words", 1024, "plain words"},
        {"line breaks", "a\r\n[Critical] [2026-12-13 10:00:00] b", 1024,
         "a\\x0d\\x0a[Critical] [2026-12-13 10:00:00] b"},
        {"NUL, ESC and DEL", std::string("a\0b\x1b[1m\x7f", 8), 1024, "a\\x00b\\x1b[1m\\x7f"},
        {"UTF-8 stays", "caf\xc3\xa9", 1024, "caf\xc3\xa9"},
        {"cut with the whole size", "abcdefgh", 4, "abcd... (8 bytes)"},
        {"at the limit", "abcd", 4, "abcd"},
        {"login masked", "see http://user:secret@host/", 1024, "see http://***@host/"},
        // the cut falls inside the password: masked whole
        {"login cut short", "http://user:secret@host/", 14, "http://*** (24 bytes)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LogText(c.text, c.limit).str(), c.logged);
    }
}
