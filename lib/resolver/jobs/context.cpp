#include "resolver/jobs/context.h"

#include <optional>
#include <stdexcept>

#include "dns/context.h"
#include "dns/lib_ev.h"
#include "event/loop.h"
#include "event/timer_watcher.h"
#include "resolver/jobs/blocking.h"

namespace Zorvane::Dns {

Context::Context(const std::vector<DNS::Ip> &nameservers)
{
    for (const auto &ip : nameservers) nameserver(ip);
}

void Context::nameserver(const DNS::Ip &ip)
{
    if (ip.version() != 4) throw std::runtime_error("invalid IP address supplied");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr = ip;
    _nameservers.push_back(address);
}

std::vector<DNS::Ip> Context::addresses() const
{
    std::vector<DNS::Ip> result;
    for (const auto &address : _nameservers) result.emplace_back(address.sin_addr);
    return result;
}

bool Context::query(const char *name, ns_type type, DNS::Handler *handler, double seconds) const
{
    Event::ThreadLoop loop;
    DNS::LibEv adapter(loop.loop(), true);
    Blocking blocking(loop.loop(), handler);
    std::optional<Event::TimerWatcher> limit;
    if (seconds > 0.) limit.emplace(&loop, &blocking, seconds);
    {
        DNS::Context core(&adapter, true);
        for (const auto &address : _nameservers) core.nameserver(DNS::Ip(address.sin_addr));
        if (!core.query(name, type, core.bits(), &blocking)) return false;
        ev_run(loop.loop(), 0);
        // the core goes before the loop: lookups still queued are dropped without a report
    }
    return blocking.answered();
}

}
