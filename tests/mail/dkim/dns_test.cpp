/*
 * Checks DKIM key lookups against a DNS server that serves zone data set up by each test. The
 * DkimDns fixture starts the server from its zone, makes one RSA-1024 key, and publishes TXT
 * records split into strings of 255 octets or fewer. Messages are signed by peerSigned and their
 * signatures read with signatureOf. The tests cover the result of each kind of lookup failure, no
 * query at all for a signature without a selector, lookups that run together within a time bound
 * per call, key names asked only in ASCII, and answers kept in a Context across calls.
 */
#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dkim_rig.h"
#include "mail/address/targets.h"
#include "mail/dkim/signatures.h"
#include "mail/results/authentication_results.h"
#include "resolver/jobs/context.h"
#include "support/rigs/resolving.h"
#include "support/services/dns_zone.h"

using namespace DkimTest;
using namespace Zorvane::Mime;
using Server = Support::DnsServer;

namespace {

// One message signed afresh by each test, so its d= is example.com unless rewritten.
const std::string message = "From: Joe <joe@example.com>\r\n"
                            "Subject: keys from the DNS\r\n"
                            "\r\n"
                            "Hi.\r\n";

/** the key's record as TXT strings of at most 255 octets */
std::vector<std::string> strings(const std::string &text)
{
    // A 400-byte record, for example, is sent as strings of 255 and 145 octets.
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size(); at += 255) out.push_back(text.substr(at, 255));
    return out;
}

/** key lookups through the synchronous DNS source against zone data of the test's own */
class DkimDns : public Testing::Resolving
{
protected:
    Support::DnsZone _zone;
    Keys _keys;
    std::string _key;

    // If the base setup fails fatally, no server is started and no key is made.
    void SetUp() override
    {
        Resolving::SetUp();
        if (HasFatalFailure()) return;
        serve(_zone.script());
        _key = _keys.rsa("dns", 1024);
    }

    // Publishing twice under one name gives that name two TXT records.
    void publish(const std::string &name, const std::string &text)
    {
        _zone.add(name, ns_t_txt, Server::txt(name, strings(text)));
    }

    // Signs the message with the options, reads the topmost signature and fetches its key through
    // a fresh Context.
    Outcome fromDns(const std::vector<std::string> &options)
    {
        const std::string text = peerSigned(_keys, _key, message, options);
        Object object(text);
        auto signature = signatureOf(object);
        Zorvane::Dns::Context context;
        DkimStatus status(signature);
        status.initialize(context, object, signature);
        return outcome(status);
    }
};

}

TEST_F(DkimDns, TheKeyIsFetchedAndEachFailureHasItsResult)
{
    const std::string record = "v=DKIM1; k=rsa; p=" + Keys::published(_key);
    // A TXT record that is not a key sits beside the key under the same name; the first case still
    // passes.
    publish("sel._domainkey.example.com", "v=spf1 -all");
    publish("sel._domainkey.example.com", record);
    // A record whose v= is not DKIM1 gives a permanent error, as a missing name does.
    publish("revoked._domainkey.example.com", "v=DKIM2; p=abc");
    // The name given to fail() and the silenced name both end in a temporary error.
    _zone.fail("servfail._domainkey.example.com", 2).silence("silent._domainkey.example.com");
    struct Case
    {
        std::vector<std::string> options;
        Outcome expected;
    } cases[] = {
        {{}, pass()},
        {{"selector=missing"}, failed("permerror", "Permanent error fetching DNS")},
        {{"selector=revoked"}, failed("permerror", "Permanent error fetching DNS")},
        {{"selector=servfail"}, failed("temperror", "Temporary exception fetching DNS")},
        {{"selector=silent"}, failed("temperror", "Temporary exception fetching DNS")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options.empty() ? "sel" : c.options.front());
        EXPECT_EQ(fromDns(c.options), c.expected);
    }
    // The passing case must have asked the sel name at least once.
    std::vector<std::string> asked;
    for (const auto &query : _server->queries()) asked.push_back(query.name);
    EXPECT_NE(std::find(asked.begin(), asked.end(), "sel._domainkey.example.com"), asked.end());
}

TEST_F(DkimDns, ASignatureWithoutDomainOrSelectorAsksNothing)
{
    std::string text = peerSigned(_keys, _key, message);
    // An empty selector gives a permanent error before any query is sent.
    text.replace(text.find("s=sel;"), 6, "s=;");
    Object object(text);
    auto signature = signatureOf(object);
    Zorvane::Dns::Context context;
    DkimStatus status(signature);
    status.initialize(context, object, signature);
    EXPECT_EQ(outcome(status), failed("permerror", "Domain or selector not set in signature"));
    EXPECT_TRUE(_server->queries().empty());
}

TEST_F(DkimDns, KeyNamesOfAMessageAreAskedAtOnceAndEndWithinTheBoundOfTheCall)
{
    // each silent name would wait for the resolver's own time-out (minutes
    // with this configuration); the names are asked together and all end
    // within the caller's bound, each name asked once, and the valid
    // signature below the silent ones is judged on its own key
    configure("nameserver 127.0.0.53\noptions timeout:30 attempts:3\n", "127.0.0.1 localhost\n");
    publish("sel._domainkey.example.com", "v=DKIM1; k=rsa; p=" + Keys::published(_key));
    // quiet1 appears twice, so there are seven silent signatures but only six distinct silent
    // names.
    const std::vector<std::string> silent = {"quiet1", "quiet2", "quiet3", "quiet4", "quiet5", "quiet6", "quiet1"};
    std::string text = peerSigned(_keys, _key, message);
    for (const std::string &selector : silent) {
        _zone.silence(selector + "._domainkey.example.com");
        // Each signing adds a field on top, so the valid sel signature ends up last, at index 7.
        text = peerSigned(_keys, _key, text, {"selector=" + selector});
    }
    Object object(text);
    std::vector<DkimSignature> parsed;
    // Eight signatures: the seven silent ones from the top, then sel.
    for (size_t index = 0; index <= silent.size(); ++index) parsed.push_back(signatureOf(object, index));
    ASSERT_EQ(parsed.back().selector(), "sel");
    constexpr double bound = 2.0;
    AuthenticationResults value("mx.example.net");
    Zorvane::Dns::Context context;
    const auto start = std::chrono::steady_clock::now();
    value.add(context, object, DkimSignatures(parsed.begin(), parsed.end()), bound);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(value.results().size(), parsed.size());
    for (size_t index = 0; index < silent.size(); ++index) {
        EXPECT_EQ(value.results()[index].result(), "temperror") << index;
        EXPECT_EQ(value.results()[index].reason(), "Temporary exception fetching DNS") << index;
    }
    EXPECT_EQ(value.results().back().result(), "pass");
    // the bound was reached for the silent names, once: lookups one after
    // another would take it six times (generous for a loaded machine)
    EXPECT_GE(took, std::chrono::duration<double>(bound));
    // Between 2 and 8 seconds: one wait for the bound, not one wait per name.
    EXPECT_LT(took, std::chrono::duration<double>(4 * bound));
    std::map<std::string, size_t> asked;
    for (const auto &query : _server->queries()) ++asked[query.name];
    std::map<std::string, size_t> once = {{"sel._domainkey.example.com", 1}};
    for (const std::string &selector : silent) once[selector + "._domainkey.example.com"] = 1;
    // Every name is asked exactly once, quiet1 too, even though two signatures share it.
    EXPECT_EQ(asked, once);
}

TEST_F(DkimDns, ASilentKeyNameAboveAValidSignatureLeavesItPassing)
{
    // The same slow resolver setup, so the silent list name could only end through the call's
    // bound.
    configure("nameserver 127.0.0.53\noptions timeout:30 attempts:3\n", "127.0.0.1 localhost\n");
    publish("sel._domainkey.example.com", "v=DKIM1; k=rsa; p=" + Keys::published(_key));
    _zone.silence("list._domainkey.example.com");
    // The list signature is added above the author's, and its key name never answers.
    const std::string text = peerSigned(_keys, _key, peerSigned(_keys, _key, message), {"selector=list"});
    Object object(text);
    const DkimSignature list = signatureOf(object, 0);
    const DkimSignature author = signatureOf(object, 1);
    ASSERT_EQ(author.selector(), "sel");
    DkimSignatures both = {list, author};
    AuthenticationResults value("mx.example.net");
    Zorvane::Dns::Context context;
    value.add(context, object, both, 2.0);
    // The silent key gives a temporary error while the author's signature below it still passes.
    ASSERT_EQ(value.results().size(), 2u);
    EXPECT_EQ(value.results()[0].result(), "temperror");
    EXPECT_EQ(value.results()[1].result(), "pass");
    std::vector<std::string> asked;
    for (const auto &query : _server->queries()) asked.push_back(query.name);
    std::sort(asked.begin(), asked.end());
    // Both key names are asked, in whatever order.
    EXPECT_EQ(asked, (std::vector<std::string>{"list._domainkey.example.com", "sel._domainkey.example.com"}));
}

TEST_F(DkimDns, KeyNamesAreAskedInAsciiOnlyAndAnEncodedDomainPastALargeToIsAskedAsWritten)
{
    // a To of distinct hosts made to be dear (U+3300 is four katakana under nameprep) spends the message's
    // budget of libidn's work before any d= is read
    std::string squares;
    for (int i = 0; i < 4; ++i) squares += "\xE3\x8C\x80";
    std::string to = "To: ";
    // 1500 distinct hosts in the To field, each costly to convert.
    for (size_t i = 0; i < 1500; ++i) to += (i ? ", r@t" : "r@t") + std::to_string(i) + "." + squares + ".example";
    const std::string signedText = peerSigned(_keys, _key, message);
    // What is left after cutting the message from the signed text is the signature field alone.
    const std::string field = signedText.substr(0, signedText.size() - message.size());
    auto signedBy = [&field](const std::string &domain) {
        std::string text = field;
        // 13 and 14 are the lengths of "d=example.com" and "i=@example.com", which are replaced
        // with the new domain.
        text.replace(text.find("d=example.com"), 13, "d=" + domain);
        text.replace(text.find("i=@example.com"), 14, "i=@" + domain);
        return text;
    };
    // d= in A-labels, asked of libidn for its Unicode form, and in UTF-8, which a key name cannot be
    constexpr size_t encoded = 40;
    std::string text;
    // Forty signatures with A-label domains, each under its own name, ask forty distinct key
    // names.
    for (size_t i = 0; i < encoded; ++i) text += signedBy("s" + std::to_string(i) + ".xn--bcher-kva.example");
    // The last signature's d= is UTF-8; no key name is asked for it.
    text += signedBy("b\xC3\xBC"
                     "cher.example") +
            to + "\r\n" + message;
    Object object(text);
    const Value &toValue = object.header().get("to");
    const Targets list(toValue.data(), toValue.size(), false);
    size_t unconverted = 0;
    // At least one To host is left unconverted, which shows the budget was spent before any d= was
    // read.
    for (const auto &target : list.targets()) unconverted += target->members()[0]->address().hostname().unconverted();
    ASSERT_GT(unconverted, 0u);
    std::vector<DkimSignature> parsed;
    for (size_t index = 0; index <= encoded; ++index) parsed.push_back(signatureOf(object, index));
    AuthenticationResults value("mx.example.net");
    Zorvane::Dns::Context context;
    value.add(context, object, DkimSignatures(parsed.begin(), parsed.end()), 5.0);
    ASSERT_EQ(value.results().size(), parsed.size());
    std::set<std::string> expected;
    for (size_t index = 0; index < encoded; ++index) {
        // Nothing is published under these names, so each gives a permanent error.
        EXPECT_EQ(value.results()[index].reason(), "Permanent error fetching DNS") << index;
        expected.insert("sel._domainkey.s" + std::to_string(index) + ".xn--bcher-kva.example");
    }
    EXPECT_EQ(value.results().back().result(), "permerror");
    std::set<std::string> asked;
    for (const auto &query : _server->queries()) asked.insert(query.name);
    // Only the forty ASCII names are asked, each in its A-label form as written.
    EXPECT_EQ(asked, expected);
}

TEST_F(DkimDns, EachCallHasItsOwnBoundAndKeepsTheAnswersOfTheCallsBefore)
{
    publish("sel._domainkey.example.com", "v=DKIM1; k=rsa; p=" + Keys::published(_key));
    publish("later._domainkey.example.com", "v=DKIM1; k=rsa; p=" + Keys::published(_key));
    const std::string text = peerSigned(_keys, _key, peerSigned(_keys, _key, message), {"selector=later"});
    Object object(text);
    const DkimSignature later = signatureOf(object, 0);
    const DkimSignature first = signatureOf(object, 1);
    // long enough for an answer on a loaded machine
    constexpr double bound = 2.0;
    Zorvane::Dns::Context context;
    DkimStatus status(first);
    EXPECT_STREQ(status.initialize(context, object, first, bound), "pass");
    // a pause longer than the bound: the next call's time starts with it
    std::this_thread::sleep_for(std::chrono::duration<double>(1.25 * bound));
    DkimStatus next(later);
    EXPECT_STREQ(next.initialize(context, object, later, bound), "pass");
    // the first key's answer holds for the message: not asked again
    DkimStatus again(first);
    // The first key's answer is still held in the context, so this check sends no new query.
    EXPECT_STREQ(again.initialize(context, object, first, bound), "pass");
    std::vector<std::string> asked;
    for (const auto &query : _server->queries()) asked.push_back(query.name);
    // Exactly two queries, in the order the keys were first needed.
    EXPECT_EQ(asked, (std::vector<std::string>{"sel._domainkey.example.com", "later._domainkey.example.com"}));
}
