#include "browse/url/masked_urls.h"

#include <gtest/gtest.h>

using Zorvane::Browse::MaskedUrls;

TEST(MaskedUrls, LoginsOfQuotedUrlsAreMasked)
{
    struct Case
    {
        const char *text;
        const char *expected;
    };
    const Case cases[] = {
        {"Invalid URL https://guest:tabby@localhost:15672", "Invalid URL https://***@localhost:15672"},
        {"amqp://guest:tabby@localhost/vestrels", "amqp://***@localhost/vestrels"},
        {"a amqp://u:p@h/v and http://x:y@z/ too", "a amqp://***@h/v and http://***@z/ too"},
        {"password with / and @: amqp://user:pa/ss@wo@rd@host/vhost", "password with / and @: amqp://***@host/vhost"},
        // an "@" in a path masks the host too: better too much than a password
        {"no login: http://example.com/a@b", "no login: http://***@b"},
        {"Invalid URL http://user:a-long-password-cut...", "Invalid URL http://***"},
        {"no login: http://example.com/path", "no login: http://example.com/path"},
        {"quoted \"amqp://u:p@h\" end", "quoted \"amqp://***@h\" end"},
        {"no url at all", "no url at all"},
        {"empty authority :// @ end", "empty authority :// @ end"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MaskedUrls(c.text).str(), c.expected);
    }
}
