/*
 * Checks that the DKIM results an AuthenticationResults value writes are read back the same by the
 * value's own parser and by python3-authres, with keys served by a scripted DNS server. Before
 * each test the fixture publishes the key of selector "arc" for example.org. Messages are signed
 * by python3-dkim through arcPeer, and signedText can then alter the signed text. addChecked
 * checks the text's DKIM-Signature field against that DNS and adds one result to the value. The
 * tests cover pass, fail and permerror results, the header.b of two signatures, a refolded header,
 * and an ARC check that runs after a long pause.
 */
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../arc/arc_rig.h"
#include "../written.h"
#include "authres_reader.h"
#include "mail/arc/arc_seal_status.h"
#include "mail/arc/arc_sets.h"
#include "mail/arc/arc_signatures.h"
#include "mail/dkim/signature.h"
#include "mail/dkim/signatures.h"
#include "mail/header/object.h"
#include "mail/results/authentication_results.h"
#include "resolver/jobs/context.h"
#include "support/rigs/resolving.h"
#include "support/services/dns_zone.h"

using namespace Zorvane::Mime;
using MailTest::plainMessage;
using MailTest::written;

namespace {

/** a key of selector "arc" published on the scripted DNS server; messages signed with it by python3-dkim */
class DkimResults : public Testing::Resolving
{
protected:
    Support::DnsZone _zone;
    MailTest::ArcKey _key;

    void SetUp() override
    {
        Resolving::SetUp();
        // A fatal failure in the base setup leaves no server to script, so the zone is not built.
        if (HasFatalFailure()) return;
        const std::string name = "arc._domainkey.example.org";
        std::string record = _key.record();
        std::vector<std::string> pieces;
        // A TXT character-string holds at most 255 bytes, so the key record is cut into pieces of
        // 255. A record of 400 characters, for example, gives pieces of 255 and 145.
        for (size_t at = 0; at < record.size(); at += 255) pieces.push_back(record.substr(at, 255));
        _zone.add(name, ns_t_txt, Support::DnsServer::txt(name, pieces));
        serve(_zone.script());
    }

    // the message signed, then changed
    std::string signedText(const std::string &from = "", const std::string &to = "")
    {
        std::string text = MailTest::unhex(MailTest::arcPeer("dkim " + _key.path(), plainMessage));
        // Only the first occurrence of from is replaced. An empty from returns the text just as
        // python3-dkim signed it.
        if (!from.empty()) text.replace(text.find(from), from.size(), to);
        return text;
    }

    void addChecked(AuthenticationResults &value, const std::string &text)
    {
        Object object(text);
        const Value &field = object.header().get("DKIM-Signature");
        DkimSignature signature(field.data(), field.size(), false, false);
        Zorvane::Dns::Context context;
        // This overload looks the key up through the context and adds one result for the
        // signature.
        value.add(context, object, signature);
    }
};

}

TEST_F(DkimResults, PythonAuthresReadsTheDkimResultsThatAddWrites)
{
    AuthenticationResults value("mx.example.net");
    // The three texts are built to give the three results checked below. The untouched text
    // passes. Changing the body ("Hello Bob" to "Hello Eve") breaks the body hash. Changing the
    // selector to "gone", for which no key is published, gives a permanent DNS error.
    addChecked(value, signedText());
    addChecked(value, signedText("Hello Bob", "Hello Eve"));
    addChecked(value, signedText("s=arc;", "s=gone;"));
    std::string text = written(value);
    SCOPED_TRACE(text);
    // The value's own parser must find all three results in the written text before
    // python3-authres is asked.
    auto again = AuthenticationResults(text.data(), text.size(), true);
    ASSERT_EQ(again.results().size(), 3u);
    auto peer = MailTest::authres({text});
    ASSERT_EQ(peer.size(), 1u) << "python3-authres did not answer";
    ASSERT_EQ(peer[0].size(), 3u);
    const char *results[] = {"pass", "fail", "permerror"};
    const char *reasons[] = {"", "Body hash does not match", "Permanent error fetching DNS"};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto &ours = again.results()[i];
        EXPECT_EQ(ours.method(), "dkim");
        EXPECT_EQ(ours.result(), results[i]);
        EXPECT_EQ(ours.reason(), reasons[i]);
        EXPECT_EQ(ours["header.i"], "@example.org");
        EXPECT_FALSE(ours["header.b"].empty());
        // The expected header.b is taken from our own reading, because its length is tested
        // elsewhere; here it only has to agree with the peer.
        MailTest::PeerResult expected{"dkim", results[i], reasons[i], "header.i=@example.org",
                                      "header.b=" + ours["header.b"]};
        EXPECT_EQ(peer[0][i], expected);
    }
}

TEST_F(DkimResults, EachSignatureOfAMessageGetsItsOwnResultInHeaderOrder)
{
    // signed twice, then the selector of the lower signature changed to one without a key
    std::string text = MailTest::unhex(MailTest::arcPeer("dkim " + _key.path(), signedText()));
    const std::string selector = "s=arc;";
    // The search starts past the first "s=arc;", so this finds the lower of the two signatures,
    // the one made first.
    size_t second = text.find(selector, text.find(selector) + 1);
    ASSERT_NE(second, std::string::npos);
    text.replace(second, selector.size(), "s=gone;");
    Object object(text);
    std::vector<DkimSignature> parsed;
    for (const Value &field : object.header().all("DKIM-Signature"))
        parsed.emplace_back(field.data(), field.size(), false, false);
    ASSERT_EQ(parsed.size(), 2u);
    // b= without the folding
    std::vector<std::string> b;
    for (const auto &signature : parsed) {
        b.push_back(signature.signature());
        // The b= is folded with whitespace, and header.b is cut from the b= characters without it.
        std::erase_if(b.back(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
        // With more than 100 characters, the expected header.b is a true prefix and not the whole
        // b=.
        ASSERT_GT(b.back().size(), 100u);
    }
    DkimSignatures signatures(parsed.begin(), parsed.end());
    AuthenticationResults value("mx.example.net");
    Zorvane::Dns::Context context;
    value.add(context, object, signatures);
    std::string line = written(value);
    SCOPED_TRACE(line);
    auto peer = MailTest::authres({line});
    ASSERT_EQ(peer.size(), 1u) << "python3-authres did not answer";
    // each named by the first part of its b= that the other does not begin with, eight characters at least
    size_t alike = 0;
    while (alike < b[0].size() && alike < b[1].size() && b[0][alike] == b[1][alike]) ++alike;
    // The prefix is one character past what the two share, and never under eight. Two b= values
    // alike in their first 3 characters give max(8, 4) = 8; alike in 10 they give 11.
    const size_t length = std::max<size_t>(8, alike + 1);
    const std::vector<MailTest::PeerResult> expected = {
        {"dkim", "pass", "", "header.i=@example.org", "header.b=" + b[0].substr(0, length)},
        {"dkim", "permerror", "Permanent error fetching DNS", "header.i=@example.org",
         "header.b=" + b[1].substr(0, length)},
    };
    EXPECT_EQ(peer[0], expected);
}

TEST_F(DkimResults, ANarrowWriterFoldsTheSignatureWithoutChangingWhatItSigned)
{
    std::string text = signedText();
    Object object(text);
    // These capabilities make the header writer fold its lines narrower than python3-dkim did.
    const Capabilities narrow(false, false, Zorvane::Filter::BufferSize(998, 40));
    std::string rewritten = written(object.header(), narrow) + std::string(object.body(), object.bodySize());
    SCOPED_TRACE(rewritten);
    // A different first line shows that the header was really rewritten before it is checked
    // again.
    EXPECT_NE(rewritten.substr(0, rewritten.find("\r\n")), text.substr(0, text.find("\r\n")));
    AuthenticationResults value("mx.example.net");
    addChecked(value, rewritten);
    ASSERT_EQ(value.results().size(), 1u);
    // Refolding the header must not change what the signature covers, so the check still passes
    // with no reason.
    EXPECT_EQ(value.results()[0].result(), "pass");
    EXPECT_EQ(value.results()[0].reason(), "");
}

TEST_F(DkimResults, ArcCheckedLongAfterDkimGetsTheTimeItIsGiven)
{
    // the key of the seal and the message signature (selector "arc") is
    // another than that of the DKIM signature on top (selector "dkim")
    const std::string name = "dkim._domainkey.example.org";
    std::string record = _key.record();
    std::vector<std::string> pieces;
    for (size_t at = 0; at < record.size(); at += 255) pieces.push_back(record.substr(at, 255));
    _zone.add(name, ns_t_txt, Support::DnsServer::txt(name, pieces));
    // The message is first sealed with one ARC set using selector "arc", then DKIM-signed on top
    // using selector "dkim"; both selectors publish the same key.
    const std::string sealed = MailTest::unhex(MailTest::arcPeer("chain " + _key.path() + " 1", plainMessage));
    const std::string text = MailTest::unhex(MailTest::arcPeer("dkim " + _key.path() + " dkim", sealed));
    Object object(text);
    const Value &field = object.header().get("DKIM-Signature");
    DkimSignature signature(field.data(), field.size(), false, false);
    ASSERT_EQ(signature.selector(), "dkim");
    // long enough for an answer on a loaded machine
    constexpr double bound = 2.0;
    Zorvane::Dns::Context context;
    DkimStatus dkim(signature);
    EXPECT_STREQ(dkim.initialize(context, object, signature, bound), "pass");
    // a pause longer than the bound: the ARC check's time starts with it
    std::this_thread::sleep_for(std::chrono::duration<double>(1.25 * bound));
    ArcSets sets(object.header());
    // Set 1 must have its seal and message signature before their header lines are looked up by
    // index.
    ASSERT_TRUE(sets.whole(1));
    const Value &sealValue = object.header().lines()[size_t(sets.seal(1))].value();
    const Value &messageValue = object.header().lines()[size_t(sets.signature(1))].value();
    ArcSealSignature seal(sealValue.data(), sealValue.size(), false);
    ArcMessageSignature message(messageValue.data(), messageValue.size(), false);
    ArcSealStatus sealStatus(seal, sets);
    // The ARC message signature is checked by a plain SignatureStatus, with the same context and
    // bound as the seal.
    SignatureStatus messageStatus;
    sealStatus.initialize(context, object, seal, bound);
    messageStatus.initialize(context, object, message, bound);
    EXPECT_STREQ(sealStatus.result(), "pass") << (sealStatus.reason() ? sealStatus.reason() : "");
    EXPECT_STREQ(messageStatus.result(), "pass") << (messageStatus.reason() ? messageStatus.reason() : "");
    std::vector<std::string> asked;
    for (const auto &query : _server->queries()) asked.push_back(query.name);
    // The server must see exactly one query per name, the DKIM selector first. The seal and the
    // message signature, both of selector "arc", cause a single lookup between them.
    EXPECT_EQ(asked, (std::vector<std::string>{name, "arc._domainkey.example.org"}));
}
