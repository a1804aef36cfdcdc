#include "browse/url/public_url.h"

#include <gtest/gtest.h>

using Zorvane::Browse::PublicUrl;
#include <sstream>

TEST(PublicUrl, UserInformationIsMasked)
{
    struct Case
    {
        const char *url;
        const char *expected;
    };
    const Case cases[] = {
        {"http://user:secret@example.com/hook", "http://***@example.com/hook"},
        {"https://user@example.com:8443/a?b=c", "https://***@example.com:8443/a?b=c"},
        {"http://:secret@example.com/", "http://***@example.com/"},
        // an "@" after the host is no login
        {"http://example.com/hook?mail=a@b", "http://example.com/hook?mail=a@b"},
        {"http://example.com:80/", "http://example.com:80/"},
        {"http://user:p%40ss@127.0.0.2:8080/x", "http://***@127.0.0.2:8080/x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(PublicUrl(Zorvane::Browse::Url(std::string(c.url))).str(), c.expected);
        EXPECT_EQ(PublicUrl(std::string_view(c.url)).str(), c.expected);
        std::ostringstream written;
        written << PublicUrl(std::string_view(c.url));
        EXPECT_EQ(written.str(), c.expected);
    }
}

TEST(PublicUrl, TextThatIsNoUrlIsMaskedUpToItsLastAt)
{
    struct Case
    {
        const char *text;
        const char *expected;
    };
    const Case cases[] = {
        // a password with a "/" or an "@" of its own ends no host
        {"http://user:pa/ss@example.com/", "http://***@example.com/"},
        {"http://user:p@ss@", "http://***@"},
        {"no url at all", "no url at all"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PublicUrl(std::string_view(c.text)).str(), c.expected);
    }
}
