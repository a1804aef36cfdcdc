/*
 * Runs real SPF checks against the scripted DNS server and adds each SpfStatus to one
 * AuthenticationResults value. The written field is read back twice: by the value's own parser and
 * by python3-authres. Each result must give the expected method, result, reason and single
 * property.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../written.h"
#include "authres_reader.h"
#include "mail/results/authentication_results.h"
#include "resolver/jobs/context.h"
#include "resolver/spf/spf_status.h"
#include "support/rigs/spf_zone.h"

using namespace Zorvane::Mime;
using MailTest::written;

namespace {

// real SPF checks against the scripted DNS server, their statuses added to one value
class StatusResults : public Testing::SpfZone
{
protected:
    Zorvane::Dns::SpfStatus check(const char *ip, const char *helo, const char *sender)
    {
        // Each check gets a fresh context that asks only the fixture's nameserver.
        Zorvane::Dns::Context dns({DNS::Ip(nameserver)});
        return Zorvane::Dns::SpfStatus(dns, "mx.example.net", Zorvane::Dns::IpAddress(ip), helo, sender);
    }
};

}

TEST_F(StatusResults, PythonAuthresReadsTheSpfResultsThatAddWrites)
{
    spf("example.org", "v=spf1 ip4:192.0.2.1 -all");
    spf("helo.example.org", "v=spf1 ip4:192.0.2.9 ~all");
    AuthenticationResults value("mx.example.net");
    value.add(check("192.0.2.1", "helo.example.org", "alice@example.org"));
    // The quoted local part with a space has to come back quoted in smtp.mailfrom.
    value.add(check("192.0.2.2", "helo.example.org", "\"al ice\"@example.org"));
    value.add(check("192.0.2.2", "helo.example.org", ""));
    value.add(check("192.0.2.9", "helo.example.org", "postmaster"));
    const std::vector<MailTest::PeerResult> expected = {
        {"spf", "pass", "", "smtp.mailfrom=alice@example.org"},
        {"spf", "fail", "", "smtp.mailfrom=\"al ice\"@example.org"},
        {"spf", "softfail", "", "smtp.helo=helo.example.org"},
        // a sender without an at sign names the domain the check asks for
        {"spf", "none", "", "smtp.helo=helo.example.org"},
    };
    std::string text = written(value);
    SCOPED_TRACE(text);
    auto again = AuthenticationResults(text.data(), text.size(), true);
    ASSERT_EQ(again.results().size(), expected.size());
    auto peer = MailTest::authres({text});
    ASSERT_EQ(peer.size(), 1u) << "python3-authres did not answer";
    ASSERT_EQ(peer[0].size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(peer[0][i], expected[i]);
        const auto &result = again.results()[i];
        // The first property is rebuilt as ptype.property=value so that our own reading can be
        // compared with the same expected tuple the peer gave.
        EXPECT_EQ((MailTest::PeerResult{result.method(), result.result(), result.reason(),
                                        result.properties()[0].ptype() + "." + result.properties()[0].property() + "=" +
                                            result.properties()[0].printable()}),
                  expected[i]);
    }
}
