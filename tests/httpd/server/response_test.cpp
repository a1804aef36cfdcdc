/*
 * Checks three response helpers: the status-code description table, HTTP date formatting in UTC,
 * and the Set-Cookie value builder that form-encodes the name and value.
 */
#include <string>

#include <gtest/gtest.h>

#include "httpd/http/timestamp.h"
#include "httpd/server/descriptions.h"
#include "httpd/server/set_cookie.h"

using namespace Zorvane::Httpd;

TEST(Descriptions, KnownCodesHaveTheirTextAndOthersAreUnknown)
{
    struct Case
    {
        int code;
        const char *text;
    };
    // Codes with no entry, such as the gaps at 299 and 511, negatives and 999, all give "Unknown".
    // Known codes are compared against the table's text exactly as it stands.
    const Case cases[] = {
        {0, "Unknown"},
        {100, "Continue"},
        {200, "OK"},
        {203, "Non-Authorative Information"},
        {299, "Unknown"},
        {301, "Moved Permanently"},
        {400, "Bad Request"},
        {408, "Request Time-out"},
        {431, "Request Header Fields Too Large"},
        {450, "Blocked by Windows Parental Controls"},
        {507, "Insufficient Storage"},
        {510, "Not Extended"},
        {511, "Unknown"},
        {-1, "Unknown"},
        {999, "Unknown"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(Descriptions::instance().text(c.code), c.text);
    }
}

TEST(Timestamp, WritesHttpDatesInUtc)
{
    struct Case
    {
        time_t time;
        const char *text;
    };
    const Case cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {1700000000, "Tue, 14 Nov 2023 22:13:20 GMT"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Timestamp stamp(c.time);
        EXPECT_STREQ(stamp.text(), c.text);
        // size() must match the written text's length.
        EXPECT_EQ(stamp.size(), strlen(c.text));
    }
}

TEST(SetCookie, NameAndValueAreFormEncodedAttributesKept)
{
    struct Case
    {
        std::string name, value, attributes, expected;
    };
    // The name and value are form-encoded: a space becomes "+", "&" becomes "%26" and "=" becomes
    // "%3d" with lowercase hex. CR LF is escaped too, and "-._~" is kept. Attributes follow "; "
    // unchanged, and an empty name and value still give "=".
    const Case cases[] = {
        {"id", "42", "", "id=42"},
        {"a b", "x&y=z", "Path=/; HttpOnly", "a+b=x%26y%3dz; Path=/; HttpOnly"},
        {"k", "line\r\nbreak", "", "k=line%0d%0abreak"},
        {"", "", "", "="},
        {"t", "-._~", "Secure", "t=-._~; Secure"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        SetCookie cookie(c.name.data(), c.name.size(), c.value.data(), c.value.size(), c.attributes.data(),
                         c.attributes.size());
        EXPECT_EQ(cookie.value(), c.expected);
    }
}
