// Checks of mail made to be slow. Anyone can sign with a key of their own
// domain, so every step before the signature is checked must stay linear
// in the size of the message: the sizes here take minutes when a step
// walks the header once per name or per signature field, and well under a
// second per check when it does not.
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "dkim_rig.h"
#include "mail/arc/arc_signatures.h"
#include "mail/dkim/algorithm.h"
#include "mail/dkim/canonical_body.h"

using namespace DkimTest;
using namespace Zorvane::Mime;

namespace {

// CPU seconds a whole test may take: generous for the sanitizers on a
// loaded machine, far below what the walks per name or per field took
constexpr double bound = 60;

double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

const std::string body = "Hi.\r\n";

// the tags besides h= and b= that both kinds of signature need to be checked
std::string commonTags()
{
    const std::string canonical = CanonicalizeBody::text(body.data(), body.size(), false);
    const std::string hash =
        BodyHash(canonical.data(), canonical.size(), Algorithm(Algorithm::rsa_sha256), canonical.size()).value();
    return "a=rsa-sha256; d=example.com; s=sel; bh=" + hash + "; b=AAAA";
}

/** one kind of signature field: its name, the tags of its kind, and its lenient reading */
struct Kind
{
    const char *name;
    std::string tags;
    std::function<std::unique_ptr<DkimSignature>(const Value &)> read;
};

std::vector<Kind> kinds()
{
    return {
        {"DKIM-Signature", "v=1; ",
         [](const Value &value) { return std::make_unique<DkimSignature>(value.data(), value.size(), false, false); }},
        {"ARC-Message-Signature", "i=1; ",
         [](const Value &value) { return std::make_unique<ArcMessageSignature>(value.data(), value.size(), false); }},
    };
}

/** one RSA-1024 key for the suite: its record */
class DkimHostile : public ::testing::Test
{
protected:
    static Keys *keys;
    static Zorvane::Dns::DkimRecords *records;

    static void SetUpTestSuite()
    {
        keys = new Keys;
        records = new Zorvane::Dns::DkimRecords;
        records->add(Zorvane::Dns::DkimRecord("v=DKIM1; k=rsa; p=" + Keys::published(keys->rsa("key", 1024))));
    }
    static void TearDownTestSuite()
    {
        delete records;
        delete keys;
    }

    static Outcome check(const Object &object, const DkimSignature &signature)
    {
        SignatureStatus status;
        status.initialize(object, signature, *records);
        return {status.result(), status.reason() ? status.reason() : "", status.partial()};
    }
};

Keys *DkimHostile::keys = nullptr;
Zorvane::Dns::DkimRecords *DkimHostile::records = nullptr;

}

TEST_F(DkimHostile, ManyAbsentNamesAgainstManyFieldsAreSelectedInOneWalk)
{
    constexpr size_t count = 100000;
    std::string names = "from";
    for (size_t i = 0; i < count; ++i) names += ":n" + std::to_string(i);
    std::string fields;
    for (size_t i = 0; i < count; ++i) fields += "X-Filler: " + std::to_string(i % 10) + "\r\n";
    for (const Kind &kind : kinds()) {
        SCOPED_TRACE(kind.name);
        // the body is not the one hashed: the check ends after the selection
        const std::string message = std::string("From: a@example.com\r\n") + fields + kind.name + ": " + kind.tags +
                                    commonTags() + "; h=" + names + "\r\n\r\nchanged\r\n";
        ASSERT_GT(message.size(), 1000000u);
        Object object(message);
        auto signature = kind.read(object.header().lines().back().value());
        ASSERT_EQ(signature->fields().size(), count + 1);
        const double start = cpuSeconds();
        EXPECT_EQ(check(object, *signature), failed("fail", "Body hash does not match"));
        EXPECT_LT(cpuSeconds() - start, bound);
    }
}

TEST_F(DkimHostile, EachOfManySignatureFieldsFindsItsOwnWithoutReadingTheOthers)
{
    constexpr size_t count = 8000;
    for (const Kind &kind : kinds()) {
        SCOPED_TRACE(kind.name);
        std::string message = "From: a@example.com\r\n";
        for (size_t i = 0; i < count; ++i)
            message += std::string(kind.name) + ": " + kind.tags + "t=" + std::to_string(i) + "; h=from; " +
                       commonTags() + "\r\n";
        message += "\r\n" + body;
        ASSERT_GT(message.size(), 1000000u);
        Object object(message);
        const double start = cpuSeconds();
        size_t checked = 0;
        for (const Line &line : object.header().lines()) {
            if (!line.key().same(Key(kind.name))) continue;
            auto signature = kind.read(line.value());
            // found, hashed and checked: b= is no signature of it
            ASSERT_EQ(check(object, *signature), failed("fail", "Header hash does not match"));
            ++checked;
        }
        EXPECT_EQ(checked, count);
        EXPECT_LT(cpuSeconds() - start, bound);
    }
}
