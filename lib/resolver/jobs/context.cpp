/*
 * Runs DNS lookups synchronously, keeping the nameservers as IPv4 socket addresses on port 53.
 * Each query builds a fresh private loop, adapter and engine core, and gives every question its
 * own Blocking handler. It runs the loop until every started lookup has reported or Ending breaks
 * it at the time limit. It then expires the lookups left unreported and counts the answered ones.
 */
#include "resolver/jobs/context.h"

#include <deque>
#include <optional>
#include <stdexcept>

#include "dns/context.h"
#include "dns/lib_ev.h"
#include "event/loop.h"
#include "event/timer_watcher.h"
#include "resolver/jobs/blocking.h"

namespace Zorvane::Dns {

namespace {

/** the end of the time of a query of several: stops the private loop */
class Ending : public Event::TimerHandler
{
private:
    struct ev_loop *_loop;

public:
    explicit Ending(struct ev_loop *loop) : _loop(loop) {}
    // Breaking the loop only ends ev_run in query; the lookups not reported yet get their
    // onTimeout afterwards, from expire.
    void onExpired() override { ev_break(_loop, EVBREAK_ONE); }
};

}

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
    // A single question: true only when its lookup was answered.
    return query({Question{name, type, handler}}, seconds) == 1;
}

size_t Context::query(const std::vector<Question> &questions, double seconds) const
{
    Event::ThreadLoop loop;
    DNS::LibEv adapter(loop.loop(), true);
    size_t pending = 0;
    // the handlers stay where they are while the engine points at them
    std::deque<Blocking> blockings;
    Ending ending(loop.loop());
    std::optional<Event::TimerWatcher> limit;
    {
        DNS::Context core(&adapter, !_exclusive);
        for (const auto &address : _nameservers) core.nameserver(DNS::Ip(address.sin_addr));
        for (const Question &question : questions) {
            Blocking &blocking = blockings.emplace_back(loop.loop(), question.handler, pending);
            // A lookup that could not be started is dismissed, so expire gives its handler
            // nothing.
            if (core.query(question.name, question.type, core.bits(), &blocking)) ++pending;
            else blocking.dismiss();
        }
        if (pending > 0) {
            // With seconds at 0 or below there is no limit, and only pending reaching zero ends
            // the loop.
            if (seconds > 0.) limit.emplace(&loop, &ending, seconds);
            ev_run(loop.loop(), 0);
        }
        // the core goes before the loop: lookups still queued are dropped without a report
    }
    size_t answered = 0;
    for (Blocking &blocking : blockings) {
        // Each lookup still unreported, whether the limit cut it or it was dropped with the core,
        // now gets onTimeout without an operation.
        blocking.expire();
        if (blocking.answered()) ++answered;
    }
    return answered;
}

}
