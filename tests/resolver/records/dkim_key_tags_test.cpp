/*
 * Tests how DkimKeyTags reads a key record's text. The text is split at semicolons into name=value
 * tags, each trimmed, matched by its whole name and kept in a string field of the same letter. A
 * repeated tag, or a version other than exactly DKIM1, makes construction throw std::runtime_error
 * with the text "invalid key record". The helpers email, allows, sameDomain and items then read
 * the colon-separated lists.
 */
#include "resolver/records/dkim_key_tags.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

using namespace Zorvane::Dns;

namespace {

// Passes a pointer and a length rather than a C string, so the record is read only up to
// text.size().
DkimKeyTags tags(const std::string &text) { return DkimKeyTags(text.data(), text.size()); }

}

TEST(DkimKeyTags, TagsAreReadByTheirWholeNamesAndTrimmed)
{
    // The trailing "x" has no '=' and is still accepted, and "pk" is ignored rather than taken for
    // p.
    auto record = tags(" v = DKIM1 ; k=rsa; h= sha1 : sha256 ;s=email:*; t=y:s; p= MIGf MA0= ; pk=ignored; x");
    EXPECT_EQ(record.v, "DKIM1");
    EXPECT_EQ(record.k, "rsa");
    // Only the ends are trimmed: the spaces inside the value stay.
    EXPECT_EQ(record.h, "sha1 : sha256");
    EXPECT_EQ(record.s, "email:*");
    EXPECT_EQ(record.t, "y:s");
    EXPECT_EQ(record.p, "MIGf MA0=");
    // a tag whose name merely starts with a known letter is not that tag
    auto other = tags("pk=abc; kx=ed25519; p=key");
    EXPECT_EQ(other.p, "key");
    EXPECT_EQ(other.k, "");
    // a revoked key: p present and empty
    EXPECT_EQ(tags("v=DKIM1; p=").p, "");
}

TEST(DkimKeyTags, RepeatedTagsAndOtherVersionsAreInvalid)
{
    // The repeated unknown tag x is rejected as a repeated p is, and the version compares with
    // case, so "dkim1" fails.
    for (const char *text : {"p=a; p=b", "v=DKIM1; x=1; x=2; p=a", "v=DKIM2; p=a", "v=dkim1; p=a"}) {
        SCOPED_TRACE(text);
        try {
            tags(text);
            FAIL() << "accepted";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "invalid key record");
        }
    }
}

TEST(DkimKeyTags, ListsAreSplitAndAnyItemMatches)
{
    // With no s tag the key counts as one for email; "emails" does not match "email".
    EXPECT_TRUE(tags("p=a").email());
    EXPECT_TRUE(tags("s=email:*; p=a").email());
    EXPECT_TRUE(tags("s= other : email ; p=a").email());
    EXPECT_FALSE(tags("s=other; p=a").email());
    EXPECT_FALSE(tags("s=emails; p=a").email());
    EXPECT_TRUE(tags("p=a").allows("sha256"));
    EXPECT_TRUE(tags("h=sha1:sha256; p=a").allows("sha256"));
    EXPECT_FALSE(tags("h=sha1; p=a").allows("sha256"));
    EXPECT_TRUE(tags("t=y:s; p=a").sameDomain());
    EXPECT_FALSE(tags("t=y; p=a").sameDomain());
    // Items are trimmed and empty ones dropped, so "a :: b: " yields two.
    EXPECT_EQ(DkimKeyTags::items(" a :: b: "), (std::vector<std::string>{"a", "b"}));
}
