#include <gtest/gtest.h>

#include "toolbox/unique_key.h"
#include "toolbox/uuid.h"

using namespace Zorvane::Toolbox;

// This program finds a broken "libuuid.so" first (see the CMake file): the
// library opens, but uuid_unparse cannot be bound.

TEST(UniqueKey, BrokenLibuuidFallsBackToTheRandomForm)
{
    ASSERT_TRUE(Uuid::valid());
    unsigned char bytes[16] = {};
    char text[37];
    ASSERT_THROW(Uuid::unparse(bytes, text), std::runtime_error);

    std::string first, second;
    ASSERT_NO_THROW(first = UniqueKey());
    ASSERT_NO_THROW(second = UniqueKey());
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first, second);
}
