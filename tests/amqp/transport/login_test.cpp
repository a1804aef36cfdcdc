/*
 * Checks the bytes that Login::saslPlain produces for several user and password pairs, including
 * empty ones, and checks that a copy of a Login keeps its own user and password after the original
 * is reassigned.
 */
#include "amqp/transport/login.h"

#include <string>

#include <gtest/gtest.h>

#include "support/fixtures/hex.h"

namespace {

using Support::hex;

TEST(Login, SaslPlainIsNulUserNulPassword)
{
    struct Case
    {
        const char *user;
        const char *password;
        const char *expected;
    };
    const Case cases[] = {
        {"guest", "guest", "00 67 75 65 73 74 00 67 75 65 73 74"},
        {"", "", "00 00"},
        {"u", "", "00 75 00"},
        {"", "p:w", "00 00 70 3A 77"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.password);
        // Support::hex turns the bytes into the spaced text written in the table.
        EXPECT_EQ(hex(AMQP::Login(c.user, c.password).saslPlain()), c.expected);
    }
}

TEST(Login, CopiesAreIndependent)
{
    AMQP::Login original("user", "secret");
    AMQP::Login copy(original);
    // Reassigning the original must leave the copy's strings unchanged.
    original = AMQP::Login("other", "x");
    EXPECT_EQ(copy.user(), "user");
    EXPECT_EQ(copy.password(), "secret");
    EXPECT_EQ(original.user(), "other");
}

}
