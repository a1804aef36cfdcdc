#include "mail/arc/arc_seal.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../../resolver/lookup_rig.h"
#include "../written.h"
#include "arc_rig.h"
#include "filter/base64_text.h"
#include "mail/arc/arc_sets.h"
#include "mail/arc/arc_signatures.h"
#include "mail/dkim/canonicalized_header.h"
#include "mail/header/field_kind.h"
#include "mail/header/object.h"
#include "mail/results/arc_authentication_results.h"
#include "openssl/private_key.h"
#include "openssl/public_key.h"
#include "openssl/signature.h"
#include "resolver/records/dkim_record.h"
#include "support/fixtures/peak_heap.h"

using namespace Zorvane::Mime;
using namespace Testing::Names;
using MailTest::ArcKey;
using MailTest::Message;
using MailTest::plainMessage;

namespace {

/** the key records of one (domain, selector), from the scripted DNS server */
struct KeyCollector : Testing::Collector
{
    std::vector<std::string> keys;
    void onResolved(const char *domain, const char *selector, Dns::DkimRecords &&records) override
    {
        for (const auto &record : records) keys.push_back(record.p);
        note(std::string("DKIM ") + domain + " " + selector);
    }
    using Collector::onError;
    void onError(const char *domain, const char *selector, const Dns::Exception &exception) override
    {
        note(std::string("error ") + domain + " " + selector + " " + exception.what());
    }
};

/** a key published on the scripted DNS server and the messages python3-dkim seals with it */
class ArcSeals : public Testing::Lookups
{
protected:
    ArcKey _key;
    std::unique_ptr<Zorvane::OpenSSL::PublicKey> _public;

    void SetUp() override
    {
        const std::string name = "arc._domainkey.example.org";
        // a TXT string holds at most 255 bytes: the record is published in pieces
        std::string record = _key.record();
        std::vector<std::string> pieces;
        for (size_t at = 0; at < record.size(); at += 255) pieces.push_back(record.substr(at, 255));
        _zone.add(name, ns_t_txt, Server::txt(name, pieces));
        Lookups::SetUp();
        if (HasFatalFailure()) return;
        KeyCollector keys;
        keys.loop = _events->loop();
        _resolver->dkimrecords("example.org", "arc", rd, &keys);
        wait();
        ASSERT_EQ(keys.events, std::vector<std::string>{"DKIM example.org arc"});
        ASSERT_EQ(keys.keys.size(), 1u);
        _public = std::make_unique<Zorvane::OpenSSL::PublicKey>(keys.keys[0].data(), keys.keys[0].size());
    }

    std::string chain(int sets)
    {
        return MailTest::unhex(MailTest::arcPeer("chain " + _key.path() + " " + std::to_string(sets), plainMessage));
    }

    // the outcome of every ARC-Seal line of the message, top to bottom: "pass" or the reason
    std::vector<std::string> seals(const std::string &text) { return seals(text, *_public); }
    std::vector<std::string> seals(const std::string &text, const Zorvane::OpenSSL::PublicKey &key)
    {
        Message message(text);
        ArcSets sets(message.header);
        std::vector<std::string> outcomes;
        for (const Line &line : message.header.lines()) {
            if (!line.key().same(Key("ARC-Seal"))) continue;
            ArcSealSignature seal(line.value().data(), line.value().size(), false);
            const char *failure = arc_seal_failure(seal, sets, key);
            outcomes.push_back(failure ? failure : "pass");
        }
        return outcomes;
    }
};

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// the text without the field that starts with the given bytes
std::string without(const std::string &text, const std::string &start)
{
    size_t at = text.find(start);
    size_t end = at;
    while ((end = text.find("\r\n", end)) != std::string::npos && (text[end + 2] == ' ' || text[end + 2] == '\t'))
        end += 2;
    return text.substr(0, at) + text.substr(end + 2);
}

using Outcomes = std::vector<std::string>;
const char *const broken = ArcReasons::brokenSets;

}

TEST_F(ArcSeals, ChainsOfOneTwoAndThreeSetsVerifySealBySeal)
{
    for (int sets = 1; sets <= 3; ++sets) {
        SCOPED_TRACE(sets);
        std::string text = chain(sets);
        Message message(text);
        ArcSets located(message.header);
        EXPECT_EQ(located.highest(), sets);
        EXPECT_TRUE(located.whole(sets));
        EXPECT_EQ(seals(text), Outcomes(size_t(sets), "pass"));
    }
}

TEST_F(ArcSeals, ChangedLettersFailChangedBlanksAndBodyDoNot)
{
    std::string text = chain(2);
    const Outcomes mismatch{ArcReasons::mismatch, ArcReasons::mismatch};
    EXPECT_EQ(seals(replaced(text, "i=1; hop1.example.org; spf=pass", "i=1; hop1.example.org; spf=fail")), mismatch);
    EXPECT_EQ(seals(replaced(text, "ARC-Message-Signature: i=1; a=rsa-sha256; c=relaxed/relaxed;",
                             "ARC-Message-Signature: i=1; a=rsa-sha256; c=relaxed/relaxed; ")),
              (Outcomes{"pass", "pass"}));
    EXPECT_EQ(seals(replaced(text, "i=1; hop1.example.org; spf=pass", "i=1;   hop1.example.org;\r\n\tspf=pass")),
              (Outcomes{"pass", "pass"}));
    // the second seal covers the first; the first does not cover the second
    EXPECT_EQ(seals(replaced(text, "ARC-Seal: i=1; cv=none", "ARC-Seal: i=1; cv=pass")),
              (Outcomes{ArcReasons::mismatch, ArcReasons::mismatch}));
    EXPECT_EQ(seals(replaced(text, "i=2; hop2.example.org; spf=pass", "i=2; hop2.example.org; spf=none")),
              (Outcomes{ArcReasons::mismatch, "pass"}));
    EXPECT_EQ(seals(replaced(text, "Hello Bob,", "Hello Eve,")), (Outcomes{"pass", "pass"}));
}

TEST_F(ArcSeals, BrokenSetsArePermanentErrors)
{
    std::string one = chain(1);
    std::string two = chain(2);
    struct Case
    {
        const char *name;
        std::string text;
        Outcomes outcomes;
    };
    const Case cases[] = {
        {"instance 0", replaced(one, "ARC-Seal: i=1;", "ARC-Seal: i=0;"), {broken}},
        {"instance 51", replaced(one, "ARC-Seal: i=1;", "ARC-Seal: i=51;"), {broken}},
        {"instance beyond int", replaced(one, "ARC-Seal: i=1;", "ARC-Seal: i=99999999999;"), {}},
        {"missing signature of set 1", without(two, "ARC-Message-Signature: i=1;"), {broken, broken}},
        // the seal of set 1 needs set 1 only
        {"missing results of set 2", without(two, "ARC-Authentication-Results: i=2;"), {broken, "pass"}},
        {"missing seal of set 1", without(two, "ARC-Seal: i=1;"), {broken}},
        {"duplicate results of set 1",
         replaced(two, "ARC-Authentication-Results: i=1;",
                  "ARC-Authentication-Results: i=1; other.example.org; none\r\nARC-Authentication-Results: i=1;"),
         {broken, broken}},
        {"stray instance 3 results",
         replaced(two, "ARC-Authentication-Results: i=1;",
                  "ARC-Authentication-Results: i=x; a.example; none\r\n"
                  "ARC-Authentication-Results: i=1;"),
         {broken, broken}},
        {"rsa-sha1 seal", replaced(one, "cv=none; a=rsa-sha256;", "cv=none; a=rsa-sha1;"), {ArcReasons::sha1}},
        {"ed25519 seal",
         replaced(one, "cv=none; a=rsa-sha256;", "cv=none; a=ed25519-sha256;"),
         {ArcReasons::exception}},
        {"seal without t=", replaced(one, " t=1700000001;", ""), {ArcReasons::incomplete}},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.name);
        if (item.outcomes.empty()) {
            Message message(item.text);
            ArcSets sets(message.header);
            EXPECT_TRUE(sets.stray());
            EXPECT_FALSE(sets.whole(1));
            continue;
        }
        EXPECT_EQ(seals(item.text), item.outcomes);
    }
}

TEST_F(ArcSeals, SealKeysThatAreNotRsaOrShorterThan1024BitsAreRefused)
{
    std::string one = chain(1);
    const std::pair<const char *, const char *> cases[] = {
        {"rsa:512", "RSA key shorter than 1024 bits"},
        {"ec", "Only RSA keys are supported"},
    };
    for (const auto &[algorithm, reason] : cases) {
        SCOPED_TRACE(algorithm);
        ArcKey other(algorithm);
        std::string record = other.record();
        std::string base64 = record.substr(record.find("p=") + 2);
        Zorvane::OpenSSL::PublicKey key(base64.data(), base64.size());
        EXPECT_EQ(seals(one, key), Outcomes{reason});
    }
}

TEST_F(ArcSeals, TheFieldsOfASealedMessageParseByTheirOwnClasses)
{
    std::string text = chain(2);
    Message message(text);
    std::vector<std::string> seen;
    for (const Line &line : message.header.lines()) {
        SCOPED_TRACE(std::string(line.key().view()));
        EXPECT_TRUE(line.valid());
        auto field =
            parse_field(field_kind(line.key().data(), line.key().size()), line.value().data(), line.value().size());
        if (auto *seal = dynamic_cast<ArcSealSignature *>(field.get()))
            seen.push_back("seal " + std::to_string(seal->instance()));
        else if (auto *signature = dynamic_cast<ArcMessageSignature *>(field.get()))
            seen.push_back("signature " + std::to_string(signature->instance()));
        else if (auto *results = dynamic_cast<ArcAuthenticationResults *>(field.get()))
            seen.push_back("arc results " + std::to_string(results->instance()) + " " + results->id());
        else if (auto *plain = dynamic_cast<AuthenticationResults *>(field.get()))
            seen.push_back("results " + plain->id() + " " + plain->results().at(0).method());
    }
    const std::vector<std::string> expected = {
        "seal 2", "signature 2", "arc results 2 hop2.example.org", "results hop2.example.org spf",
        "seal 1", "signature 1", "arc results 1 hop1.example.org", "results hop1.example.org spf",
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(ArcSeals, ANarrowWriterFoldsSealedFieldsWithoutChangingWhatTheSealsSigned)
{
    std::string text = chain(2);
    Message message(text);
    const Capabilities narrow(false, false, Zorvane::Filter::BufferSize(998, 40));
    std::string rewritten = MailTest::written(message.header, narrow) + std::string(message.body(), message.bodySize());
    SCOPED_TRACE(rewritten);
    // folded where the original was not: the set fields were rewritten
    EXPECT_NE(rewritten.find("ARC-Authentication-Results: i=1;\r\n "), std::string::npos);
    EXPECT_EQ(seals(rewritten), (Outcomes{"pass", "pass"}));
}

namespace {

/** a key of its own, and chains of ARC sets sealed with it as the seals are checked */
class ArcSealChain : public testing::Test
{
protected:
    const ArcKey _file{"rsa:1024"};
    const std::string _pem = _file.pem();
    const Zorvane::OpenSSL::PrivateKey _signer{_pem.data(), _pem.size()};
    const std::string _published = _file.record().substr(_file.record().find("p=") + 2);
    const Zorvane::OpenSSL::PublicKey _key{_published.data(), _published.size()};

    static std::string form(const std::string &line)
    {
        std::string out;
        CanonicalizedHeader::form(Line(line.data(), line.size()), Capabilities::utf8(), false, out);
        return out;
    }

    // the ARC fields of the sets, the newest on top, each seal signed over
    // what it covers: firstResults is the value of the first set's results,
    // sealTags are added to every seal's tags
    std::string chain(int sets, const std::string &firstResults, const std::string &sealTags) const
    {
        std::string fields, covered;
        for (int n = 1; n <= sets; ++n) {
            const std::string i = std::to_string(n);
            const std::string results =
                "ARC-Authentication-Results: " + (n == 1 ? firstResults : "i=" + i + "; mx.example.org; none");
            const std::string signature =
                "ARC-Message-Signature: i=" + i +
                "; a=rsa-sha256; c=relaxed/relaxed; d=example.org; s=arc; h=from; bh=AAAA; b=AAAA";
            const std::string naked = "ARC-Seal: i=" + i + "; a=rsa-sha256; cv=" + (n == 1 ? "none" : "pass") +
                                      "; d=example.org; s=arc; t=1" + sealTags + "; b=";
            covered += form(results) + "\r\n" + form(signature) + "\r\n";
            const std::string signedText = covered + form(naked);
            const Zorvane::OpenSSL::Signature made(_signer.key(), signedText.data(), signedText.size(), "sha256");
            const std::string seal = naked + Zorvane::Filter::base64_encoded(made.bytes());
            covered += form(seal) + "\r\n";
            fields = seal + "\r\n" + signature + "\r\n" + results + "\r\n" + fields;
        }
        return fields + "From: a@example.org\r\n\r\nHi.\r\n";
    }

    // every seal checked through the message's memo, bottom up: "pass" or the
    // reason of each, and the most the heap grew while they were checked
    Outcomes checked(const std::string &text, int sets, size_t &growth) const
    {
        Zorvane::Mime::Object object(text);
        const ArcSets located(object.header());
        EXPECT_TRUE(located.whole(sets));
        Outcomes outcomes;
        Support::PeakHeap heap;
        for (int n = 1; n <= located.highest(); ++n) {
            const char *failure = arc_seal_failure(*located.readSeal(n), located, _key, &object);
            outcomes.push_back(failure ? failure : "pass");
        }
        growth = heap.growth();
        // checked without the message, the top seal's lines are canonicalized as a text: the same verdict
        const char *alone = arc_seal_failure(*located.readSeal(sets), located, _key);
        EXPECT_EQ(alone ? alone : "pass", outcomes.back());
        return outcomes;
    }
};

}

TEST_F(ArcSealChain, SealsOfManySetsOverALargeFieldHoldNoFormOfIt)
{
    // each seal covers the sets below it and itself: its digest extends the
    // kept one of the seal below, and a large field low in the chain is
    // hashed a block at a time as its form is made. A text of the covered
    // fields made for each seal would hold that field's form every time.
    constexpr int sets = 50;
    constexpr size_t largeBytes = 2000000;
    std::string large = "i=1; mx.example.org";
    while (large.size() < largeBytes) large += "; dkim=pass header.b=abcdefgh";
    size_t growth = 0;
    EXPECT_EQ(checked(chain(sets, large, ""), sets, growth), Outcomes(size_t(sets), "pass"));
    // the form of the field alone is its size
    EXPECT_LT(growth, largeBytes / 2) << "peak heap " << growth << " for a field of " << large.size();
}

TEST_F(ArcSealChain, ASealOfMillionsOfTagsIsHashedWithoutItsFormHeld)
{
    // the seal's own field, without its b= value, is hashed after the fields
    // it covers as its form is made; its form made whole beside the copy
    // without b= held the field two or three times over
    constexpr size_t tagBytes = 2000000;
    std::string tags;
    for (size_t i = 0; tags.size() < tagBytes; ++i) tags += "; x" + std::to_string(i) + "=1";
    size_t growth = 0;
    EXPECT_EQ(checked(chain(1, "i=1; mx.example.org; none", tags), 1, growth), Outcomes{"pass"});
    // the copy without b= is the field's size
    EXPECT_LT(growth, tags.size() * 3 / 2) << "peak heap " << growth << " for a seal of " << tags.size();
}
