#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "event/loop.h"
#include "resolver/jobs/handler.h"
#include "resolver/jobs/resolver.h"
#include "resolver/ranges/ip_address.h"
#include "resolver/spf/result.h"
#include "resolver/spf/spf_status.h"
#include "support/rigs/spf_zone.h"

using Testing::SpfZone;
using namespace Zorvane::Dns::Spf2;
namespace Dns = Zorvane::Dns;

namespace {

/** one line per report: "domain result", or "status result helo sender" */
struct Reports : Dns::Handler
{
    std::vector<std::string> lines;
    /** called after each report; may destroy what it likes */
    std::function<void()> then;

    void note(std::string line)
    {
        lines.push_back(std::move(line));
        if (then) then();
    }

    void onResolved(const char *domain, const char *result) override
    {
        // results are shared texts: a report with any other pointer is wrong even with the right letters
        bool shared = result == pass || result == fail || result == softfail || result == neutral ||
                      result == permerror || result == temperror || result == none;
        note(std::string(domain) + " " + (shared ? result : "unshared"));
    }

    void onResolved(Dns::SpfStatus &&status) override
    {
        note(std::string("status ") + status.result() + " " + status.helo() + " " + status.sender());
    }
};

class SpfResolver : public SpfZone
{
protected:
    std::unique_ptr<Zorvane::Event::ThreadLoop> _events;
    std::unique_ptr<Dns::Resolver> _resolver;

    void SetUp() override
    {
        SpfZone::SetUp();
        if (HasFatalFailure()) return;
        _events = std::make_unique<Zorvane::Event::ThreadLoop>();
        _resolver = std::make_unique<Dns::Resolver>(_events.get(), false);
        _resolver->nameserver(DNS::Ip(nameserver));
        spf("pass.test", "v=spf1 ip4:192.0.2.0/24 -all");
        spf("mx.test", "v=spf1 mx include:inc.test ~all");
        mx("mx.test", 10, "mail.mx.test");
        a("mail.mx.test", "192.0.2.25");
        spf("inc.test", "v=spf1 a:host.inc.test -all");
        a("host.inc.test", "198.51.100.9");
        spf("redirect.test", "v=spf1 redirect=inc.test");
    }

    void TearDown() override
    {
        _resolver.reset();
        _events.reset();
        SpfZone::TearDown();
    }

    bool check(const char *ip, const char *sender, Reports &reports, const char *helo = "helo.test")
    {
        return _resolver->spfcheck("receiver.test", DNS::Ip(ip), helo, sender, &reports);
    }

    /**
     *  Runs the loop until it has nothing left to do: every check has
     *  reported or was dropped. The guard does not keep the loop alive; it
     *  only ends a run that would otherwise never end.
     */
    void settle()
    {
        struct ev_loop *loop = _events->loop();
        ev_timer guard;
        ev_timer_init(
            &guard, [](struct ev_loop *loop, ev_timer *, int) { ev_break(loop, EVBREAK_ALL); }, 120.0, 0.0);
        ev_timer_start(loop, &guard);
        ev_unref(loop);
        ev_run(loop, 0);
        ev_ref(loop);
        ev_timer_stop(loop, &guard);
    }
};

}

TEST_F(SpfResolver, ConcurrentChecksReportOnceWithTheSendersDomainAndResult)
{
    struct Case
    {
        const char *ip;
        const char *sender;
        const char *report;
    };
    const std::vector<Case> cases = {
        {"192.0.2.7", "user@pass.test", "pass.test pass"},
        {"198.51.100.1", "user@pass.test", "pass.test fail"},
        {"192.0.2.25", "user@mx.test", "mx.test pass"},
        {"198.51.100.9", "user@mx.test", "mx.test pass"},
        {"198.51.100.10", "user@mx.test", "mx.test softfail"},
        {"198.51.100.9", "user@redirect.test", "redirect.test pass"},
        {"192.0.2.7", "a@b@redirect.test", "redirect.test fail"},
        {"192.0.2.7", "user@missing.test", "missing.test none"},
        {"192.0.2.7", "", "pass.test pass"},
        {"2001:db8::1", "user@pass.test", "pass.test fail"},
    };
    std::vector<std::unique_ptr<Reports>> reports;
    for (const Case &c : cases) {
        reports.push_back(std::make_unique<Reports>());
        // an empty sender is the HELO name's postmaster
        EXPECT_TRUE(check(c.ip, c.sender, *reports.back(), *c.sender ? "helo.test" : "pass.test"));
        // never a report from inside the call that started the check
        EXPECT_TRUE(reports.back()->lines.empty());
    }
    settle();
    for (size_t index = 0; index < cases.size(); ++index) {
        SCOPED_TRACE(std::string(cases[index].sender) + " from " + cases[index].ip);
        EXPECT_EQ(reports[index]->lines, std::vector<std::string>{cases[index].report});
    }
}

TEST_F(SpfResolver, StatusesCarryTheResultHeloAndSender)
{
    Reports reports;
    _resolver->spfstatus("receiver.test", Dns::IpAddress("192.0.2.7"), "helo.test", "user@pass.test", &reports);
    _resolver->spfstatus("receiver.test", Dns::IpAddress("198.51.100.1"), nullptr, "user@pass.test", &reports);
    EXPECT_TRUE(reports.lines.empty());
    settle();
    std::sort(reports.lines.begin(), reports.lines.end());
    EXPECT_EQ(reports.lines,
              (std::vector<std::string>{"status fail  user@pass.test", "status pass helo.test user@pass.test"}));
}

TEST_F(SpfResolver, SenderWithoutAtStartsNothingAndItsStatusIsNoneOnTheNextIdlePass)
{
    Reports checked;
    EXPECT_FALSE(check("192.0.2.7", "pass.test", checked));
    Reports status;
    _resolver->spfstatus("receiver.test", Dns::IpAddress("192.0.2.7"), "helo.test", "pass.test", &status);
    EXPECT_TRUE(status.lines.empty());
    settle();
    EXPECT_TRUE(checked.lines.empty());
    EXPECT_EQ(status.lines, std::vector<std::string>{"status none helo.test pass.test"});
    // nothing was asked: the sender names no domain
    EXPECT_TRUE(asked(ns_t_txt).empty());
}

TEST_F(SpfResolver, SilentNameGivesTemperrorAfterTheResolversTimeOut)
{
    _zone.silence("silent.test");
    spf("asilent.test", "v=spf1 a:silent.test +all");
    _resolver->timeout(2.0);
    _resolver->attempts(1);
    Reports reports;
    EXPECT_TRUE(check("192.0.2.7", "user@silent.test", reports));
    EXPECT_TRUE(check("192.0.2.7", "user@asilent.test", reports));
    settle();
    std::sort(reports.lines.begin(), reports.lines.end());
    EXPECT_EQ(reports.lines, (std::vector<std::string>{"asilent.test temperror", "silent.test temperror"}));
}

TEST_F(SpfResolver, HandlerMayDestroyTheResolverFromItsReport)
{
    _zone.silence("silent.test");
    for (bool status : {false, true}) {
        SCOPED_TRACE(status ? "spfstatus" : "spfcheck");
        if (!_resolver) {
            _resolver = std::make_unique<Dns::Resolver>(_events.get(), false);
            _resolver->nameserver(DNS::Ip(nameserver));
        }
        Reports first, waiting;
        first.then = [this] { _resolver.reset(); };
        if (status) {
            _resolver->spfstatus("receiver.test", Dns::IpAddress("192.0.2.7"), "helo.test", "user@pass.test", &first);
            _resolver->spfstatus("receiver.test", Dns::IpAddress("192.0.2.7"), "helo.test", "user@silent.test",
                                 &waiting);
        } else {
            EXPECT_TRUE(check("192.0.2.7", "user@pass.test", first));
            EXPECT_TRUE(check("192.0.2.7", "user@silent.test", waiting));
        }
        settle();
        EXPECT_EQ(first.lines.size(), 1u);
        EXPECT_FALSE(_resolver);
        // the checks still under way went with the resolver, without a report
        EXPECT_TRUE(waiting.lines.empty());
    }
}

TEST_F(SpfResolver, ResolverDestroyedWithChecksUnderWayReportsNothing)
{
    _zone.silence("silent.test");
    spf("deep.test", "v=spf1 include:mx.test include:redirect.test include:silent.test -all");
    // several address lookups of exchanges in flight at once
    _zone.silence("slow.mx.test");
    spf("slowmx.test", "v=spf1 mx -all");
    mx("slowmx.test", 10, "slow.mx.test");
    mx("slowmx.test", 20, "mail.mx.test");
    Reports reports;
    for (int turns : {0, 1, 3}) {
        SCOPED_TRACE(turns);
        if (!_resolver) {
            _resolver = std::make_unique<Dns::Resolver>(_events.get(), false);
            _resolver->nameserver(DNS::Ip(nameserver));
        }
        EXPECT_TRUE(check("203.0.113.1", "user@deep.test", reports));
        EXPECT_TRUE(check("203.0.113.1", "user@silent.test", reports));
        EXPECT_TRUE(check("203.0.113.1", "user@slowmx.test", reports));
        _resolver->spfstatus("receiver.test", Dns::IpAddress("203.0.113.1"), "helo.test", "user@deep.test", &reports);
        // a status of no check waits for the idle pass that the first turn of the loop would give it
        if (turns == 0)
            _resolver->spfstatus("receiver.test", Dns::IpAddress("203.0.113.1"), "helo.test", "nodomain", &reports);
        // some answers may have come in: the checks stand at different depths
        for (int turn = 0; turn < turns; ++turn) ev_run(_events->loop(), EVRUN_ONCE);
        _resolver.reset();
        settle();
        EXPECT_TRUE(reports.lines.empty());
    }
}
