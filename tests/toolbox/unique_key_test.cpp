/*
 * Checks both forms of UniqueKey. With libuuid loaded it is a 36-character UUID text; with the
 * random source it is 32 lowercase hex characters. Each check also expects a second key to differ.
 */
#include "toolbox/unique_key.h"

#include <gtest/gtest.h>

#include "toolbox/random.h"
#include "toolbox/uuid.h"

using namespace Zorvane::Toolbox;

TEST(UniqueKey, UuidFormWhenLibuuidLoads)
{
    ASSERT_TRUE(Uuid::valid()) << "libuuid is installed on the build machines";
    UniqueKey key;
    ASSERT_EQ(key.size(), 36u);
    for (size_t i = 0; i < key.size(); ++i) {
        SCOPED_TRACE(i);
        // These are the dash positions of the 8-4-4-4-12 UUID layout.
        if (i == 8 || i == 13 || i == 18 || i == 23) EXPECT_EQ(key[i], '-');
        else EXPECT_TRUE(isxdigit(static_cast<unsigned char>(key[i])));
    }
    EXPECT_NE(UniqueKey(), key);
}

TEST(UniqueKey, RandomFormWithoutLibuuid)
{
    UniqueKey key(UniqueKey::Source::random);
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(UniqueKey(UniqueKey::Source::random), key);
}
