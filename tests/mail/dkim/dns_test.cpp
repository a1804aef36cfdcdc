#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dkim_rig.h"
#include "resolver/jobs/context.h"
#include "support/rigs/resolving.h"
#include "support/services/dns_zone.h"

using namespace DkimTest;
using namespace Zorvane::Mime;
using Server = Support::DnsServer;

namespace {

const std::string message = "From: Joe <joe@example.com>\r\n"
                            "Subject: keys from the DNS\r\n"
                            "\r\n"
                            "Hi.\r\n";

/** the key's record as TXT strings of at most 255 octets */
std::vector<std::string> strings(const std::string &text)
{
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

    void SetUp() override
    {
        Resolving::SetUp();
        if (HasFatalFailure()) return;
        serve(_zone.script());
        _key = _keys.rsa("dns", 1024);
    }

    void publish(const std::string &name, const std::string &text)
    {
        _zone.add(name, ns_t_txt, Server::txt(name, strings(text)));
    }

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
    publish("sel._domainkey.example.com", "v=spf1 -all");
    publish("sel._domainkey.example.com", record);
    publish("revoked._domainkey.example.com", "v=DKIM2; p=abc");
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
    std::vector<std::string> asked;
    for (const auto &query : _server->queries()) asked.push_back(query.name);
    EXPECT_NE(std::find(asked.begin(), asked.end(), "sel._domainkey.example.com"), asked.end());
}

TEST_F(DkimDns, ASignatureWithoutDomainOrSelectorAsksNothing)
{
    std::string text = peerSigned(_keys, _key, message);
    text.replace(text.find("s=sel;"), 6, "s=;");
    Object object(text);
    auto signature = signatureOf(object);
    Zorvane::Dns::Context context;
    DkimStatus status(signature);
    status.initialize(context, object, signature);
    EXPECT_EQ(outcome(status), failed("permerror", "Domain or selector not set in signature"));
    EXPECT_TRUE(_server->queries().empty());
}

TEST_F(DkimDns, KeyLookupsOfAMessageEndWithinTheBoundItsCallerSets)
{
    // each lookup would wait for the resolver's own time-out (minutes with
    // this configuration); the message's lookups share the caller's bound
    // instead, and a name is asked once per message
    configure("nameserver 127.0.0.53\noptions timeout:30 attempts:3\n", "127.0.0.1 localhost\n");
    const std::vector<std::string> silent = {"quiet1", "quiet2", "quiet3", "quiet1"};
    std::string text = message;
    for (const std::string &selector : silent) {
        _zone.silence(selector + "._domainkey.example.com");
        text = peerSigned(_keys, _key, text, {"selector=" + selector});
    }
    Object object(text);
    Zorvane::Dns::Context context;
    const auto start = std::chrono::steady_clock::now();
    for (size_t index = 0; index < silent.size(); ++index) {
        auto signature = signatureOf(object, index);
        DkimStatus status(signature);
        status.initialize(context, object, signature, 2.0);
        EXPECT_EQ(outcome(status), failed("temperror", "Temporary exception fetching DNS"));
    }
    // generous: the bound is two seconds for all of them
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    std::vector<std::string> asked;
    for (const auto &query : _server->queries())
        if (query.name == "quiet1._domainkey.example.com") asked.push_back(query.name);
    // asked once: its resolver's next try would come after the bound, and the signature that names it again reuses it
    EXPECT_EQ(asked.size(), 1u);
}
