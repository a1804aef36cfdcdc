// Checks of mail made to be slow. Anyone can sign with a key of their own
// domain, so every step before the signature is checked must stay linear
// in the size of the message: the sizes here take minutes when a step
// walks the header once per name or per signature field, and well under a
// second per check when it does not. Of the signature fields of one kind
// the first 50 are checked; those below them are refused unchecked, at the
// same small cost per field.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dkim_rig.h"
#include "filter/string.h"
#include "mail/arc/arc_seal_status.h"
#include "mail/arc/arc_sets.h"
#include "mail/arc/arc_signatures.h"
#include "mail/dkim/algorithm.h"
#include "mail/dkim/canonical_body.h"
#include "mail/dkim/header_index.h"
#include "mail/dkim/message_work.h"
#include "mail/results/authentication_results.h"
#include "openssl/base64.h"
#include "support/fixtures/peak_heap.h"
#include "support/fixtures/thread_cpu.h"

using namespace DkimTest;
using namespace Zorvane::Mime;

namespace {

// CPU seconds a whole test may take: generous for the sanitizers on a
// loaded machine, far below what the walks per name or per field took
constexpr double bound = 60;

const std::string body = "Hi.\r\n";

/** the outcome of the signature field at the index (from the top of its kind): the reason, or refused unchecked */
std::string expected(size_t index, const char *reason)
{
    return index < SignatureStatus::checkedSignatures ? reason : SignatureStatus::notChecked;
}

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

/** a DER element: its tag, its length and the content */
std::string der(unsigned char tag, const std::string &content)
{
    std::string length;
    if (content.size() < 128) {
        length.push_back(char(content.size()));
    } else {
        for (size_t rest = content.size(); rest > 0; rest >>= 8) length.insert(length.begin(), char(rest & 0xFF));
        length.insert(length.begin(), char(0x80 | length.size()));
    }
    return std::string(1, char(tag)) + length + content;
}

/**
 *  The key record of an RSA public key made of a modulus and an exponent of
 *  the given bits (odd, top bit set, the rest set by the seed), built as
 *  DER: no one could sign for it, but reading it costs what any key costs.
 */
std::string rawKeyRecord(int modulusBits, int exponentBits, unsigned seed)
{
    auto number = [&seed](int bits) {
        std::string bytes(size_t(bits + 7) / 8, '\0');
        for (char &byte : bytes) byte = char((seed = seed * 1103515245 + 12345) >> 16);
        const int top = (bits - 1) % 8;
        bytes.front() = char((bytes.front() & ((1 << top) - 1)) | (1 << top));
        bytes.back() = char(bytes.back() | 1);
        // an INTEGER is signed: a leading zero keeps it positive
        return der(0x02, std::string(1, '\0') + bytes);
    };
    const std::string algorithm = der(0x30, der(0x06, "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01") + der(0x05, ""));
    const std::string key = der(0x30, number(modulusBits) + number(exponentBits));
    const std::string info = der(0x30, algorithm + der(0x03, std::string(1, '\0') + key));
    return "v=DKIM1; k=rsa; p=" + Zorvane::OpenSSL::Base64::encode(info.data(), info.size(), false);
}

/** a From field, count DKIM-Signature fields of the tags (each with its own t=) and the short body */
std::string manySigned(size_t count, const std::string &tags)
{
    std::string message = "From: a@example.com\r\n";
    for (size_t i = 0; i < count; ++i)
        message += "DKIM-Signature: v=1; t=" + std::to_string(i) + "; h=from; " + tags + "\r\n";
    return message + "\r\n" + body;
}

/** each DKIM-Signature field of the message read leniently, top to bottom, to the function */
void eachSignature(const Object &object, const std::function<void(const DkimSignature &)> &check)
{
    for (const Line &field : object.header().lines()) {
        if (!field.key().same(Key("DKIM-Signature"))) continue;
        check(DkimSignature(field.value().data(), field.value().size(), false, false));
    }
}

/** as a receiver does: every DKIM-Signature field of the message read leniently and checked, top to bottom */
struct Received
{
    std::vector<std::unique_ptr<DkimSignature>> signatures;
    std::vector<std::unique_ptr<DkimStatus>> statuses;

    Received(const Object &object, const Zorvane::Dns::DkimRecords &records)
    {
        for (const Line &field : object.header().lines()) {
            if (!field.key().same(Key("DKIM-Signature"))) continue;
            signatures.push_back(
                std::make_unique<DkimSignature>(field.value().data(), field.value().size(), false, false));
            statuses.push_back(std::make_unique<DkimStatus>(*signatures.back()));
            statuses.back()->initialize(object, *signatures.back(), records);
        }
    }
};

/** one RSA-1024 key for the suite: its record */
class DkimHostile : public ::testing::Test
{
protected:
    static Keys *keys;
    static std::string *key;
    static Zorvane::Dns::DkimRecords *records;

    static void SetUpTestSuite()
    {
        keys = new Keys;
        key = new std::string(keys->rsa("key", 1024));
        records = new Zorvane::Dns::DkimRecords;
        records->add(Zorvane::Dns::DkimRecord("v=DKIM1; k=rsa; p=" + Keys::published(*key)));
    }
    static void TearDownTestSuite()
    {
        delete records;
        delete key;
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
std::string *DkimHostile::key = nullptr;
Zorvane::Dns::DkimRecords *DkimHostile::records = nullptr;

}

TEST_F(DkimHostile, ManySignaturesNamingOneLargeFieldCostLittleAndTheValidOnePasses)
{
    // a valid signature on top, then many signatures that each name one
    // large field, with the right body hash and a b= of full length: each
    // canonicalized and hashed that field once more, and nothing bounded
    // their number
    const std::string b64(172, 'A');
    const struct Case
    {
        const char *name;
        size_t fieldSize;
        size_t count;
        // CPU seconds: generous for the sanitizers on a loaded machine, far
        // below what the old checks took (15 s and 25 s in the release build)
        double bound;
    } cases[] = {
        {"6500 signatures over a field of 1 MB", 1000000, 6500, 5},
        {"500 signatures over a field of 12 MB", 12000000, 500, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string large;
        large.reserve(c.fieldSize + 64);
        // runs of blanks that the relaxed form changes
        for (size_t at = 0; large.size() < c.fieldSize; ++at) large += at % 7 == 0 ? "word  \t " : "word ";
        const std::string base =
            "From: a@example.com\r\nTo: b@example.com\r\nSubject: large\r\nX-Large: " + large + "\r\n\r\n" + body;
        const std::string peer = peerSigned(*keys, *key, base, {"c=relaxed/relaxed"});
        ASSERT_GT(peer.size(), base.size());
        ASSERT_EQ(peer.compare(peer.size() - base.size(), base.size(), base), 0);
        const std::string canonical = CanonicalizeBody::text(body.data(), body.size(), true);
        const std::string hash =
            BodyHash(canonical.data(), canonical.size(), Algorithm(Algorithm::rsa_sha256), canonical.size()).value();
        std::string message = peer.substr(0, peer.size() - base.size());
        for (size_t i = 0; i < c.count; ++i)
            message += "DKIM-Signature: v=1; a=rsa-sha256; c=" + std::string(i % 2 ? "simple" : "relaxed") +
                       "/relaxed; d=example.com; s=sel; t=" + std::to_string(i) + "; h=from:x-large; bh=" + hash +
                       "; b=" + b64 + "\r\n";
        message += base;
        Object object(message);
        const double start = Support::threadCpuSeconds();
        size_t index = 0;
        eachSignature(object, [&](const DkimSignature &signature) {
            DkimStatus status(signature);
            status.initialize(object, signature, *records);
            if (index == 0) EXPECT_EQ(outcome(status), pass());
            else EXPECT_EQ(std::string(status.reason()), expected(index, "Header hash does not match"));
            ++index;
        });
        EXPECT_EQ(index, c.count + 1);
        EXPECT_LT(Support::threadCpuSeconds() - start, c.bound);
    }
}

TEST_F(DkimHostile, SealsOfFiftySetsOverALargeResultsFieldCanonicalizeItOnce)
{
    // every seal covers the sets below it: each canonicalized the large
    // field of the first set once more (6 s of CPU in the release build)
    std::string large;
    for (size_t at = 0; large.size() < 24000000; ++at) large += at % 7 == 0 ? "word  \t " : "word ";
    const std::string b = "; b=" + std::string(172, 'A') + "\r\n";
    std::string message = "From: a@example.com\r\n";
    for (int i = ArcSets::maximum; i >= 1; --i) {
        const std::string instance = std::to_string(i);
        message += "ARC-Seal: i=" + instance + "; a=rsa-sha256; cv=pass; d=example.com; s=sel; t=1" + b;
        message += "ARC-Message-Signature: i=" + instance +
                   "; a=rsa-sha256; c=relaxed/relaxed; d=example.com; s=sel; h=from; bh=AAAA" + b;
        message += "ARC-Authentication-Results: i=" + instance + "; mx.example.com; spf=pass" +
                   (i == 1 ? " (" + large + ")" : std::string()) + "\r\n";
    }
    message += "\r\n" + body;
    Object object(message);
    ArcSets sets(object.header());
    ASSERT_TRUE(sets.whole(ArcSets::maximum));
    const double start = Support::threadCpuSeconds();
    for (int n = 1; n <= sets.highest(); ++n) {
        const Value &value = object.header().lines()[size_t(sets.seal(n))].value();
        ArcSealSignature seal(value.data(), value.size(), false);
        ArcSealStatus status(seal, sets);
        status.initialize(object, seal, *records);
        // found, hashed and checked: b= is no seal of it
        EXPECT_STREQ(status.reason(), "Header hash does not match");
    }
    // about a second under the sanitizers
    EXPECT_LT(Support::threadCpuSeconds() - start, 4.0);
}

TEST_F(DkimHostile, TheBoundOnSignaturesHoldsForSignaturesReadFromCopiesOfTheirFields)
{
    const size_t count = SignatureStatus::checkedSignatures + 10;
    Object object(manySigned(count, commonTags()));
    const auto values = object.header().all("DKIM-Signature");
    ASSERT_EQ(values.size(), count);
    for (size_t index :
         {size_t(0), SignatureStatus::checkedSignatures - 1, SignatureStatus::checkedSignatures, count - 1}) {
        SCOPED_TRACE(index);
        const std::string copy(values[index].data(), values[index].size());
        DkimSignature signature(copy.data(), copy.size(), false, false);
        EXPECT_EQ(check(object, signature).reason, expected(index, "Header hash does not match"));
    }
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
        const double start = Support::threadCpuSeconds();
        EXPECT_EQ(check(object, *signature), failed("fail", "Body hash does not match"));
        EXPECT_LT(Support::threadCpuSeconds() - start, bound);
    }
}

TEST_F(DkimHostile, AListNamingFewFieldsMillionsOfTimesCostsLittleCpuAndMemory)
{
    // a name listed more often than its field occurs selects nothing more:
    // such a list may not cost a string per name, nor a sort of them all
    // (each was a string of its own, 25 times the message in memory)
    const struct Case
    {
        const char *name;
        const char *repeated;
    } cases[] = {
        {"one name over and over", ":from"},
        {"two names in turn, one absent", ":from:to"},
    };
    constexpr size_t listBytes = 4000000;
    for (const Case &c : cases) {
        std::string names = "from";
        names.reserve(listBytes + 16);
        while (names.size() < listBytes) names += c.repeated;
        for (const Kind &kind : kinds()) {
            SCOPED_TRACE(std::string(c.name) + ", " + kind.name);
            const std::string message = std::string("From: a@example.com\r\n") + kind.name + ": " + kind.tags +
                                        commonTags() + "; h=" + names + "\r\n\r\n" + body;
            Support::PeakHeap heap;
            const double start = Support::threadCpuSeconds();
            {
                Object object(message);
                ArcSets sets(object.header());
                // an ARC signature is checked as the sets read it, not read again
                std::unique_ptr<DkimSignature> read;
                const DkimSignature *signature = sets.readSignature(1);
                if (signature == nullptr) {
                    read = kind.read(object.header().lines()[1].value());
                    signature = read.get();
                }
                // found, hashed and checked: b= is no signature of it
                EXPECT_EQ(check(object, *signature), failed("fail", "Header hash does not match"));
            }
            // a few tenths of a second under the sanitizers; the copies and
            // their sort took seconds in the release build
            EXPECT_LT(Support::threadCpuSeconds() - start, 20.0);
            EXPECT_LT(heap.growth(), 8 * message.size())
                << "peak heap " << heap.growth() << " for a message of " << message.size();
        }
    }
}

TEST_F(DkimHostile, MillionsOfShortFieldsCostAFewTimesTheMessageInMemory)
{
    // anyone may send them, no key needed: each field was an object of 104
    // bytes, 26 times a field of 4 bytes; the receiver's work (the header
    // read, its ARC sets, a signature that names some of the fields checked,
    // the results written) must stay within 8 times the message
    const struct Case
    {
        const char *name;
        const char *field;
    } cases[] = {
        {"empty fields, CRLF", "X:\r\n"},
        {"empty fields, bare LF", "X:\n"},
        {"short fields", "X: y\r\n"},
    };
    constexpr size_t fieldBytes = 6000000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string message = "From: a@example.com\r\nDKIM-Signature: v=1; " + commonTags() + "; h=from:x:x\r\n";
        message.reserve(fieldBytes + 256);
        while (message.size() < fieldBytes) message += c.field;
        message += "\r\n" + body;
        Support::PeakHeap heap;
        const double start = Support::threadCpuSeconds();
        {
            Object object(message);
            ArcSets sets(object.header());
            EXPECT_EQ(sets.highest(), 0);
            const Value value = object.header().lines()[1].value();
            DkimSignature signature(value.data(), value.size(), false, false);
            DkimStatus status(signature);
            status.initialize(object, signature, *records);
            // found, hashed and checked: b= is no signature of it
            EXPECT_EQ(outcome(status), failed("fail", "Header hash does not match"));
            AuthenticationResults results("mx.example.com");
            results.add(status);
            std::string written;
            Zorvane::Filter::String sink(&written);
            results.encode(Capabilities::standard(), &sink, true);
            EXPECT_NE(written.find("dkim=fail"), std::string::npos);
        }
        // about a second under the sanitizers
        EXPECT_LT(Support::threadCpuSeconds() - start, 20.0);
        EXPECT_LT(heap.growth(), 8 * message.size())
            << "peak heap " << heap.growth() << " for a message of " << message.size();
    }
}

TEST_F(DkimHostile, SignaturesReadFromCopiesOfTheirFieldsCostInProportionToTheirNumber)
{
    // a documented way to read a signature: from a copy of its field's
    // value; each check looked for that field by a walk of the header
    auto perCheck = [](size_t count) {
        Object object(manySigned(count, commonTags()));
        const auto values = object.header().all("DKIM-Signature");
        const double start = Support::threadCpuSeconds();
        size_t checked = 0;
        for (size_t index = 0; index < values.size(); ++index) {
            const std::string copy(values[index].data(), values[index].size());
            DkimSignature signature(copy.data(), copy.size(), false, false);
            if (check(object, signature).reason == expected(index, "Header hash does not match")) ++checked;
        }
        EXPECT_EQ(checked, count);
        return (Support::threadCpuSeconds() - start) / double(count);
    };
    const double few = perCheck(2000);
    const double many = perCheck(16000);
    // linear: the same per check; a walk per check made it eight times as much
    EXPECT_LT(many, 3 * few) << "per check: " << few << " s at 2k, " << many << " s at 16k";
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
        const double start = Support::threadCpuSeconds();
        size_t checked = 0;
        for (const Line &line : object.header().lines()) {
            if (!line.key().same(Key(kind.name))) continue;
            auto signature = kind.read(line.value());
            // found, hashed and checked: b= is no signature of it
            ASSERT_EQ(check(object, *signature).reason, expected(checked, "Header hash does not match"));
            ++checked;
        }
        EXPECT_EQ(checked, count);
        EXPECT_LT(Support::threadCpuSeconds() - start, bound);
    }
}

TEST_F(DkimHostile, ManySignaturesOverALargeBodyCanonicalizeAndHashItOnce)
{
    // 20 MB of lines with runs of blanks, which the relaxed form changes
    std::string large;
    const std::string line = "Some  text\t with   blanks  \r\n";
    while (large.size() < 20000000) large += line;
    const std::string canonical = CanonicalizeBody::text(large.data(), large.size(), true);
    const std::string right =
        BodyHash(canonical.data(), canonical.size(), Algorithm(Algorithm::rsa_sha256), canonical.size()).value();
    // every form, a right and a wrong body hash, with and without l= (each
    // l= another length near the whole): each signature is checked on its
    // own, as a caller that reports each one does
    const char *forms[] = {"relaxed/relaxed", "simple/simple", "relaxed/simple", "simple/relaxed"};
    constexpr size_t count = 650;
    std::string message = "From: a@example.com\r\n";
    for (size_t i = 0; i < count; ++i)
        message += "DKIM-Signature: v=1; a=rsa-sha256; d=example.com; s=sel; h=from; c=" + std::string(forms[i % 4]) +
                   (i % 3 == 0 ? "; l=" + std::to_string(canonical.size() - 1 - i) : "") + "; t=" + std::to_string(i) +
                   "; bh=" + (i % 2 == 0 ? right : std::string("AAAA")) + "; b=AAAA\r\n";
    message += "\r\n" + large;
    Object object(message);
    const double start = Support::threadCpuSeconds();
    size_t relaxedWhole = 0;
    size_t index = 0;
    eachSignature(object, [&](const DkimSignature &signature) {
        DkimStatus status(signature);
        status.initialize(object, signature, *records);
        const std::string &form = signature.canonicalization();
        const bool matches =
            form.substr(form.find('/')) == "/relaxed" && signature.length().empty() && signature.hash() == right;
        if (matches && index < SignatureStatus::checkedSignatures) ++relaxedWhole;
        EXPECT_EQ(std::string(status.reason()),
                  expected(index++, matches ? "Header hash does not match" : "Body hash does not match"));
    });
    EXPECT_GT(relaxedWhole, 0u);
    // once: well under a second without the sanitizers; each check doing it
    // again took minutes
    EXPECT_LT(Support::threadCpuSeconds() - start, 15.0);
}

TEST_F(DkimHostile, ManySignatureFieldsCostInProportionToTheirNumber)
{
    // a message of n signature fields, each checked by itself as far as its
    // header hash; the CPU per check must not grow with n
    auto perCheck = [](size_t count) {
        Object object(manySigned(count, commonTags()));
        const double start = Support::threadCpuSeconds();
        size_t checked = 0;
        eachSignature(object, [&](const DkimSignature &signature) {
            if (check(object, signature).reason == expected(checked, "Header hash does not match")) ++checked;
        });
        EXPECT_EQ(checked, count);
        return (Support::threadCpuSeconds() - start) / double(count);
    };
    const double few = perCheck(10000);
    const double many = perCheck(80000);
    // linear: the same per check; a walk of the header per check made it eight times as much and more
    EXPECT_LT(many, 3 * few) << "per check: " << few << " s at 10k, " << many << " s at 80k";
}

TEST_F(DkimHostile, KeysThatWouldMakeEachCheckSlowAreRefusedAndReadOnce)
{
    constexpr size_t count = 1000;
    // b= as long as a 2048-bit key's signatures: checked in full, not refused for its length
    const std::string bytes(256, '\x01');
    std::string tags = commonTags();
    tags.replace(tags.rfind("b=AAAA"), 6, "b=" + Zorvane::OpenSSL::Base64::encode(bytes.data(), bytes.size(), false));
    const std::string message = manySigned(count, tags);
    struct Case
    {
        const char *name;
        int modulusBits;
        int exponentBits;
        const char *reason;
    } cases[] = {
        // a public exponent of 3,071 bits makes each verification thousands of times slower
        {"big exponent", 2048, 3071, "RSA public exponent above 2^32"},
        {"exponent just above 2^32", 2048, 34, "RSA public exponent above 2^32"},
        {"long modulus", 8192, 17, "RSA key longer than 4096 bits"},
        // ordinary keys of which none signed: each is read once per message, not once per signature
        {"ordinary", 2048, 17, "Header hash does not match"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Zorvane::Dns::DkimRecords four;
        for (unsigned seed = 1; seed <= 4; ++seed)
            four.add(Zorvane::Dns::DkimRecord(rawKeyRecord(c.modulusBits, c.exponentBits, seed)));
        Object object(message);
        const double start = Support::threadCpuSeconds();
        size_t index = 0;
        eachSignature(object, [&](const DkimSignature &signature) {
            SignatureStatus status;
            status.initialize(object, signature, four);
            EXPECT_EQ(std::string(status.reason() ? status.reason() : ""), expected(index++, c.reason));
        });
        // a few tenths of a second under the sanitizers; verified with the
        // big exponent it took ten seconds and more, and reading the keys
        // for every signature some seconds
        EXPECT_LT(Support::threadCpuSeconds() - start, 3.0);
    }
}

TEST_F(DkimHostile, MillionsOfUnknownTagsAreCheckedWithoutBeingKept)
{
    // a tag no one defined is read by the generic rule and dropped; each
    // was a string and a map entry, 15 times the message in memory
    constexpr size_t listBytes = 4000000;
    std::string unknown;
    unknown.reserve(listBytes + 32);
    for (size_t i = 0; unknown.size() < listBytes; ++i) unknown += "; x" + std::to_string(i) + (i % 2 ? "=v" : "=");
    const std::string sealTags = "i=1; a=rsa-sha256; cv=none; d=example.com; s=sel; t=1; b=AAAA";
    const std::string signatureTags = commonTags() + "; h=from";
    const struct Case
    {
        const char *name;
        std::string message;
        // the seal, or else the signature, of the first field of the message
        bool seal;
    } cases[] = {
        {"DKIM-Signature", "From: a@example.com\r\nDKIM-Signature: v=1; " + signatureTags + unknown + "\r\n", false},
        {"ARC-Message-Signature",
         "From: a@example.com\r\nARC-Message-Signature: i=1; " + signatureTags + unknown + "\r\n", false},
        {"ARC-Seal",
         "From: a@example.com\r\nARC-Seal: " + sealTags + unknown + "\r\nARC-Message-Signature: i=1; " + signatureTags +
             "\r\nARC-Authentication-Results: i=1; mx.example.com; none\r\n",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = c.message + "\r\n" + body;
        Support::PeakHeap heap;
        const double start = Support::threadCpuSeconds();
        {
            Object object(message);
            const Value &value = object.header().lines()[1].value();
            if (c.seal) {
                ArcSets sets(object.header());
                ASSERT_TRUE(sets.whole(1));
                ArcSealSignature seal(value.data(), value.size(), false);
                EXPECT_EQ(seal.instance(), 1);
                ArcSealStatus status(seal, sets);
                status.initialize(object, seal, *records);
                // found, hashed and checked: b= is no seal of it
                EXPECT_STREQ(status.reason(), "Header hash does not match");
            } else {
                auto signature = std::string(c.name) == "DKIM-Signature"
                                     ? std::make_unique<DkimSignature>(value.data(), value.size(), false, false)
                                     : std::make_unique<ArcMessageSignature>(value.data(), value.size(), false);
                EXPECT_TRUE(signature->wellFormed());
                EXPECT_EQ(check(object, *signature), failed("fail", "Header hash does not match"));
            }
        }
        // a few tenths of a second under the sanitizers; each tag kept took
        // seconds of a 25 MB message in the release build
        EXPECT_LT(Support::threadCpuSeconds() - start, 20.0);
        EXPECT_LT(heap.growth(), 8 * message.size())
            << "peak heap " << heap.growth() << " for a message of " << message.size();
    }
}

TEST_F(DkimHostile, SignatureFieldsBeyondTheBoundCostLittleMoreThanTheirText)
{
    // as a receiver does: every field read and checked, every status kept
    // for the results written. Only the first 50 are checked; each of the
    // others was a map of strings and a list of names, 15 times its field
    constexpr size_t count = 20000;
    const std::string message = manySigned(count, commonTags());
    Support::PeakHeap heap;
    const double start = Support::threadCpuSeconds();
    {
        Object object(message);
        Received received(object, *records);
        for (size_t i = 0; i < received.statuses.size(); ++i)
            ASSERT_EQ(std::string(received.statuses[i]->reason()), expected(i, "Header hash does not match"));
        const auto &statuses = received.statuses;
        AuthenticationResults results("mx.example.com");
        for (const auto &status : statuses) results.add(*status);
        std::string written;
        Zorvane::Filter::String sink(&written);
        results.encode(Capabilities::standard(), &sink, true);
        EXPECT_NE(written.find(std::to_string(count - SignatureStatus::checkedSignatures) + " not checked"),
                  std::string::npos);
    }
    EXPECT_LT(Support::threadCpuSeconds() - start, bound);
    EXPECT_LT(heap.growth(), 8 * message.size())
        << "peak heap " << heap.growth() << " for a message of " << message.size() << " (" << count << " signatures)";
}

TEST_F(DkimHostile, IndexAuthorAndSelectionCostAFewTimesTheMessageInMemory)
{
    // as a receiver does: every DKIM-Signature field read and checked. Each
    // shape made a heap node or a copy per item a sender controls: a key and
    // a list per distinct field name in the index, a shared Mailbox per
    // address of a From read only for its domain, a map node per field a
    // signature selects and a copy of their places as a key, the whole form
    // of a large field kept (up to 60 times the message); each must stay
    // within 8 times the message
    const std::string tags = commonTags();
    constexpr size_t size = 3000000;
    const struct Case
    {
        const char *name;
        std::string message;
    } cases[] = {
        {"header of distinct short names",
         [&] {
             std::string text = "From: a@example.com\r\nDKIM-Signature: v=1; h=from; " + tags + "\r\n";
             for (size_t i = 0; text.size() < size; ++i) text += "x" + std::to_string(i) + ":\r\n";
             return text + "\r\n" + body;
         }()},
        {"51 signatures and a From of many mailboxes",
         [&] {
             std::string text;
             for (int i = 0; i < 51; ++i)
                 text += "DKIM-Signature: v=1; t=" + std::to_string(i) + "; h=from; " + tags + "\r\n";
             text += "From: a@example.com";
             while (text.size() < size) text += ",b@c.d";
             return text + "\r\n\r\n" + body;
         }()},
        {"a signed field of bare CR, each written as a line end",
         "From: a@example.com\r\nDKIM-Signature: v=1; h=from:x; " + tags + "\r\nX: " + std::string(size, '\r') +
             "\r\n\r\n" + body},
        {"one signature whose h= selects every tiny field",
         [&] {
             std::string names = "from";
             while (names.size() < size / 3) names += ":x";
             std::string text = "From: a@example.com\r\nDKIM-Signature: v=1; " + tags + "; h=" + names + "\r\n";
             while (text.size() < size) text += "x:\r\n";
             return text + "\r\n" + body;
         }()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Support::PeakHeap heap;
        {
            Object object(c.message);
            const Received received(object, *records);
            const auto &statuses = received.statuses;
            // found, hashed and checked: b= is no signature of it
            ASSERT_FALSE(statuses.empty());
            EXPECT_STREQ(statuses.front()->reason(), "Header hash does not match");
            if (statuses.size() > SignatureStatus::checkedSignatures) {
                EXPECT_STREQ(statuses.back()->reason(), SignatureStatus::notChecked);
            }
        }
        EXPECT_LT(heap.growth(), 8 * c.message.size())
            << "peak heap " << heap.growth() << " for a message of " << c.message.size();
    }
}

TEST_F(DkimHostile, LinesNoSignatureNamesCostTheCheckNothingPerLine)
{
    // the header's index held a place of every line, and 8 bytes a line
    // while it sorted them, though a signature asks for a few names: of
    // millions of 3-byte lines, as much again as the message
    const struct Case
    {
        const char *name;
        std::function<std::string(size_t)> field;
    } cases[] = {
        {"distinct short names", [](size_t i) { return "x" + std::to_string(i) + ":\r\n"; }},
        {"empty fields ending in a bare LF", [](size_t) { return std::string("X:\n"); }},
    };
    constexpr size_t size = 3000000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string message = "From: a@example.com\r\nDKIM-Signature: v=1; " + commonTags() + "; h=from:to:cc\r\n";
        message.reserve(size + 256);
        for (size_t i = 0; message.size() < size; ++i) message += c.field(i);
        message += "\r\n" + body;
        const Object object(std::move(message));
        const size_t lines = object.header().size();
        ASSERT_GT(lines, 300000u);
        Support::PeakHeap heap;
        {
            const Received received(object, *records);
            ASSERT_EQ(received.statuses.size(), 1u);
            // found, hashed and checked: b= is no signature of it
            EXPECT_STREQ(received.statuses.front()->reason(), "Header hash does not match");
        }
        EXPECT_LT(heap.growth(), lines) << "peak heap " << heap.growth() << " for " << lines << " lines";
    }
}

TEST_F(DkimHostile, EveryLineIndexedForASignatureOfManyNamesCostsFourBytesALine)
{
    // h= names more fields than the index looks up by walks, so every line
    // is indexed: a sort of all of them at once held 8 bytes a line, as
    // much again as millions of 3-byte fields, beside their records
    std::string names = "from";
    for (size_t i = 0; i <= HeaderIndex::walkedNames; ++i) names += ":n" + std::to_string(i);
    std::string message = "From: a@example.com\r\nDKIM-Signature: v=1; " + commonTags() + "; h=" + names + "\r\n";
    constexpr size_t size = 3000000;
    message.reserve(size + 256);
    while (message.size() < size) message += "X:\n";
    message += "\r\n" + body;
    const Object object(std::move(message));
    const size_t lines = object.header().size();
    Support::PeakHeap heap;
    {
        const Received received(object, *records);
        ASSERT_EQ(received.statuses.size(), 1u);
        EXPECT_STREQ(received.statuses.front()->reason(), "Header hash does not match");
    }
    EXPECT_LT(heap.growth(), 6 * lines) << "peak heap " << heap.growth() << " for " << lines << " lines";
}

TEST_F(DkimHostile, ListsOfManyPresentNamesCostAFewHashesAName)
{
    // each name of such a list was found by two binary searches over every
    // line, hashing the name of each line they passed, in each of the two
    // walks of the list: some 60 hashes a name at this size, 90 at 25 MB
    constexpr size_t count = 20000;
    constexpr size_t hashesPerName = 12;
    std::string fields;
    for (size_t i = 0; i < count; ++i) fields += "n" + std::to_string(i) + ": v\r\n";
    for (const Kind &kind : kinds()) {
        for (const size_t signatures : {size_t(1), size_t(20)}) {
            SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(signatures));
            std::string message = "From: a@example.com\r\n";
            for (size_t signature = 0; signature < signatures; ++signature) {
                message += std::string(kind.name) + ": " + kind.tags + commonTags() + "; h=from";
                for (size_t i = signature; i < count; i += signatures) message += ":n" + std::to_string(i);
                message += "\r\n";
            }
            const Object object(message + fields + "\r\n" + body);
            const uint64_t before = HeaderIndex::hashes();
            size_t checked = 0;
            for (const Line &line : object.header().lines()) {
                if (!line.key().same(Key(kind.name))) continue;
                // found, selected and hashed: b= is no signature of them
                EXPECT_EQ(check(object, *kind.read(line.value())), failed("fail", "Header hash does not match"));
                ++checked;
            }
            EXPECT_EQ(checked, signatures);
            EXPECT_LT(HeaderIndex::hashes() - before, hashesPerName * (count + signatures));
        }
    }
}

TEST_F(DkimHostile, SignaturesOfDistinctListsOverOneLargeFieldMakeItsFormsOnce)
{
    // each signature selects the large field among fields of its own: no two
    // lists are the same, and each made the field's canonical form again
    std::string large;
    for (size_t at = 0; large.size() < 1000000; ++at) large += at % 7 == 0 ? "word  \t " : "word ";
    constexpr size_t others = 40;
    std::string base = "From: a@example.com\r\nTo: b@example.com\r\nX-Large: " + large + "\r\n";
    for (size_t i = 0; i < others; ++i) base += "N" + std::to_string(i) + ": v\r\n";
    base += "\r\n" + body;
    const std::string relaxed = peerSigned(*keys, *key, base, {"c=relaxed/relaxed", "h=from:x-large"});
    const std::string both = peerSigned(*keys, *key, relaxed, {"c=simple/simple", "h=from:x-large"});
    const std::string canonical = CanonicalizeBody::text(body.data(), body.size(), true);
    const std::string hash =
        BodyHash(canonical.data(), canonical.size(), Algorithm(Algorithm::rsa_sha256), canonical.size()).value();
    std::string message;
    for (size_t i = 0; i < others; ++i)
        message += "DKIM-Signature: v=1; a=rsa-sha256; c=" + std::string(i % 2 ? "simple" : "relaxed") +
                   "/relaxed; d=example.com; s=sel; h=from:x-large:n" + std::to_string(i) + "; bh=" + hash +
                   "; b=" + std::string(172, 'A') + "\r\n";
    const Object object(message + both);
    const Received received(object, *records);
    ASSERT_EQ(received.statuses.size(), others + 2);
    for (size_t i = 0; i < others; ++i) EXPECT_STREQ(received.statuses[i]->reason(), "Header hash does not match");
    // the two valid signatures come last, and hash the forms the others made
    EXPECT_EQ(outcome(*received.statuses[others]), pass());
    EXPECT_EQ(outcome(*received.statuses[others + 1]), pass());
    // each form made at most twice: hashed as made for the first signature, kept for the rest
    EXPECT_LT(MessageWork::of(object).formBytes(), 4 * large.size() + 100000);
}
