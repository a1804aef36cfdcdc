#include "browse/url/basic_auth.h"

#include <string>

#include <gtest/gtest.h>

using Zorvane::Browse::BasicAuth;

TEST(BasicAuth, HeaderLineOfUserAndPassword)
{
    struct Case
    {
        std::string user, password;
        const char *line;
    };
    const Case cases[] = {
        // base64 of "a:"
        {"a", "", "Authorization: Basic YTo="},
        // the example of RFC 7617: base64 of "Aladdin:open sesame"
        {"Aladdin", "open sesame", "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {"guest", "guest", "Authorization: Basic Z3Vlc3Q6Z3Vlc3Q="},
        {"", "", "Authorization: Basic Og=="},
        // a line break in a password stays inside the base64 text
        {"u", "p\r\nX: y", "Authorization: Basic dTpwDQpYOiB5"},
        {"\xc3\xa9", std::string("\0", 1), "Authorization: Basic w6k6AA=="},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        BasicAuth auth(c.user, c.password);
        EXPECT_EQ(auth.str(), c.line);
        EXPECT_EQ(std::string(auth.data(), auth.size()), c.line);
    }
}

TEST(BasicAuth, LongCredentialsHaveNoLineBreak)
{
    BasicAuth auth(std::string(300, 'u'), std::string(300, 'p'));
    EXPECT_EQ(auth.str().find_first_of("\r\n"), std::string::npos);
    // 601 bytes make 201 groups of four
    EXPECT_EQ(auth.size(), std::string("Authorization: Basic ").size() + 804);
}
