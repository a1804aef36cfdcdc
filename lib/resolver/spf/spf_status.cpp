/*
 * Builds SPF outcomes, either with result none or by running a check to its end during
 * construction. The checking constructors keep the names, then run() sets up a private loop and a
 * DNS engine. It drives an Evaluation on them and waits for the callback to store the result.
 */
#include "resolver/spf/spf_status.h"

#include "dns/context.h"
#include "dns/lib_ev.h"
#include "event/loop.h"
#include "resolver/jobs/context.h"
#include "resolver/spf/evaluation.h"
#include "resolver/spf/result.h"

namespace Zorvane::Dns {

namespace {
// A std::string may not be built from a null pointer, so null becomes empty.
std::string text(const char *value) { return value == nullptr ? std::string() : std::string(value); }
}

SpfStatus::SpfStatus(const char *helo, const char *sender)
    : _result(Spf2::none), _helo(text(helo)), _sender(text(sender))
{}

SpfStatus::SpfStatus(const Context &dns, const char *receiver, const IpAddress &address, const char *helo,
                     const char *sender, double seconds)
    : SpfStatus(dns, receiver, address, text(helo), text(sender), seconds)
{}

SpfStatus::SpfStatus(const Context &dns, const char *receiver, const IpAddress &address, std::string &&helo,
                     std::string &&sender, double seconds)
    : _result(Spf2::none), _helo(std::move(helo)), _sender(std::move(sender))
{
    // the receiving host only names itself in explanations, which are not fetched
    (void)receiver;
    run(dns, address, seconds);
}

void SpfStatus::run(const Context &dns, const IpAddress &address, double seconds)
{
    Event::ThreadLoop loop;
    DNS::LibEv adapter(loop.loop(), true);
    // neither resolv.conf nor the hosts file: the context's nameservers only
    DNS::Context engine(&adapter, false);
    for (const DNS::Ip &ip : dns.addresses()) engine.nameserver(ip);
    bool ended = false;
    // The callback sets ended, which stops the ev_run loop below; the evaluation lives on this
    // frame until then.
    Spf2::Evaluation evaluation(&loop, &engine, Spf2::Inputs(address, _helo, _sender), seconds,
                                [this, &ended](const char *result) { _result = result, ended = true; });
    while (!ended) ev_run(loop.loop(), EVRUN_ONCE);
}

}
