#include "mail/header/object.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "mail/header/errors.h"

using namespace Zorvane::Mime;

namespace {

const std::string message = "From: a@example.com\r\nTo: b@example.com\r\n\r\n" + std::string(100000, 'x');

}

TEST(Object, AMessageGivenUpIsTakenOverNotCopied)
{
    std::string text = message;
    const char *bytes = text.data();
    Object object(std::move(text));
    // the body is read where the given text held it
    EXPECT_EQ(object.body(), bytes + message.find("\r\n\r\n") + 4);
    EXPECT_EQ(object.bodySize(), 100000u);
    ASSERT_EQ(object.header().size(), 2u);
    EXPECT_EQ(object.header().lines()[1].value().view(), "b@example.com");
}

TEST(Object, AMessageKeptByTheCallerIsCopied)
{
    const Object object(message);
    EXPECT_NE(object.body(), message.data() + message.find("\r\n\r\n") + 4);
    EXPECT_EQ(std::string(object.body(), object.bodySize()), std::string(100000, 'x'));
}

TEST(Object, AMessageGivenUpWhoseHeaderDoesNotReadIsGivenBack)
{
    const std::string broken = "From: a@example.com\r\nthis is no field\r\n\r\n" + std::string(100000, 'x');
    std::string text = broken;
    try {
        Object object(std::move(text));
        FAIL() << "read";
    } catch (const ParseError &error) {
        EXPECT_STREQ(error.what(), "Missing colon");
    }
    // nothing lost: the caller may keep or refuse it
    EXPECT_EQ(text, broken);
}
