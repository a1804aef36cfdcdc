/*
 * Tests DkimRecord and DmarcRecord built from record text. DkimRecord exposes the same key tag
 * fields as DkimKeyTags plus ttl, type and its own copy of the text, and any text the tags reject
 * throws Mismatch. DmarcRecord reads its policy tags into accessors that fall back to defaults
 * when a tag is missing or holds a value out of range. It throws Mismatch unless the text starts
 * with the exact version tag and holds a valid p.
 */
#include <string>

#include <gtest/gtest.h>

#include "resolver/jobs/exception.h"
#include "resolver/records/dkim_record.h"
#include "resolver/records/dmarc_record.h"

using namespace Zorvane::Dns;

TEST(DkimRecord, ReadsTheKeyTagsOfItsText)
{
    // The second argument is the TTL, which ttl() returns as given.
    DkimRecord record("v=DKIM1; k=rsa; p=", 600);
    EXPECT_EQ(record.v, "DKIM1");
    EXPECT_EQ(record.k, "rsa");
    EXPECT_EQ(record.p, "");
    EXPECT_EQ(record.ttl(), 600u);
    EXPECT_EQ(record.type(), 16);
    // no tag at all: every field empty; no version tag is fine
    DkimRecord hello("hello");
    EXPECT_EQ(hello.v + hello.k + hello.s + hello.h + hello.p + hello.t, "");
    EXPECT_EQ(DkimRecord("k=rsa; p=abc").p, "abc");
    // a copy owns its own text and tags
    DkimRecord copy = record;
    EXPECT_EQ(std::string(copy.text(), copy.size()), "v=DKIM1; k=rsa; p=");
    // "v=spf1 -all" fails because its version tag is not DKIM1.
    for (const char *text : {"v=DKIM2; p=abc", "v=spf1 -all", "p=a; p=b"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(DkimRecord{text}, Mismatch);
    }
}

TEST(DmarcRecord, PolicyTagsAndTheirDefaults)
{
    // With only v and p given, every other accessor shows its default: pct 100, ri 86400, fo and
    // rf 0, and both alignments relaxed.
    DmarcRecord plain("v=DMARC1; p=none");
    EXPECT_EQ(plain.p(), DmarcRecord::none);
    EXPECT_EQ(plain.sp(), DmarcRecord::unset);
    EXPECT_EQ(plain.adkim(), DmarcRecord::relaxed);
    EXPECT_EQ(plain.aspf(), DmarcRecord::relaxed);
    EXPECT_EQ(plain.fo(), 0);
    EXPECT_EQ(plain.pct(), 100);
    EXPECT_EQ(plain.rf(), 0);
    EXPECT_EQ(plain.ri(), 86400);
    EXPECT_EQ(plain.rua(), "");

    // fo=d reads as 2, rua keeps the whole comma list as one string, and the unknown tag is
    // skipped without error.
    DmarcRecord full("v=DMARC1; p=reject; sp=quarantine; adkim=s; aspf=s; fo=d; pct=20; ri=3600; "
                     "rua=mailto:a@x.y,mailto:b@x.y; ruf=mailto:f@x.y; unknown=1");
    EXPECT_EQ(full.p(), DmarcRecord::reject);
    EXPECT_EQ(full.sp(), DmarcRecord::quarantine);
    EXPECT_EQ(full.adkim(), DmarcRecord::strict);
    EXPECT_EQ(full.aspf(), DmarcRecord::strict);
    EXPECT_EQ(full.fo(), 2);
    EXPECT_EQ(full.pct(), 20);
    EXPECT_EQ(full.ri(), 3600);
    EXPECT_EQ(full.rua(), "mailto:a@x.y,mailto:b@x.y");
    EXPECT_EQ(full.ruf(), "mailto:f@x.y");
}

TEST(DmarcRecord, ValuesOutOfRangeOrUnknownKeepTheirDefault)
{
    struct Case
    {
        const char *text;
        // The expected numbers are the enum values, pinned by the cases: p reject 3, quarantine 2,
        // none 1, sp unset 0, adkim relaxed 1 and strict 0.
        int p, sp, pct, adkim;
    };
    // pct=150 and pct=-5 are out of range and keep 100, while "7x" reads its leading digits as 7;
    // adkim=x and sp=bogus keep their defaults.
    const Case cases[] = {
        {"v=DMARC1; p=reject; pct=150", 3, 0, 100, 1},
        {"v=DMARC1; p=reject; pct=-5", 3, 0, 100, 1},
        {"v=DMARC1; p = quarantine ; sp=bogus", 2, 0, 100, 1},
        // keywords compare without regard to case
        {"v=DMARC1; p=Reject; sp=NONE; adkim=S", 3, 1, 100, 0},
        {"v=DMARC1;p=none;adkim=x;pct=7x", 1, 0, 7, 1},
        {" v = DMARC1 ;p=none", 1, 0, 100, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        DmarcRecord record(c.text);
        EXPECT_EQ(record.p(), c.p);
        EXPECT_EQ(record.sp(), c.sp);
        EXPECT_EQ(record.pct(), c.pct);
        EXPECT_EQ(record.adkim(), c.adkim);
    }
}

TEST(DmarcRecord, OnlyAVersionedRecordWithAValidPolicyReads)
{
    // The version must be the first tag and equal "DMARC1" exactly, so "DMARC10", lower case and a
    // trailing v all fail. A record without p, or with an unknown p, fails too.
    for (const char *text : {"v=DMARC1; rua=mailto:x", "v=DMARC1; p=bogus", "p=reject", "v=DMARC2; p=reject",
                             "v=dmarc1; p=reject", "v=DMARC10; p=reject", "p=reject; v=DMARC1", ""}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(DmarcRecord{text}, Mismatch);
    }
}
