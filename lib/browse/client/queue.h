#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "browse/client/idle.h"
#include "dns/handler.h"
#include "dns/ip.h"
#include "event/handlers.h"
#include "event/idle_watcher.h"
#include "event/watchable.h"
#include "resolver/names/hostname.h"

namespace DNS {
class Context;
}

namespace Zorvane::Browse {

class Context;
class HttpConnection;
class Operation;
class Task;

/**
 *  The requests of one host name: its addresses (from an A and an AAAA
 *  lookup, or an address literal), the requests waiting for a connection,
 *  the count of those that hold one, and the pool of kept-alive
 *  connections. While the lookups run, the requests within the per-host
 *  limit count as active (they start once the addresses are known) and
 *  only those beyond it wait. Looked-up addresses expire with their DNS
 *  TTL; an expired queue takes no new requests and finishes what it has.
 *  Owned by itself: it destroys itself when no lookup is pending and
 *  nothing waits, runs or idles. The context it belongs to may go first;
 *  the queue then forgets it and only finishes what runs.
 */
class Queue : public DNS::Handler, private Idle::Handler, private Event::IdleHandler, public Event::Watchable
{
private:
    Context *_context;
    Event::Loop *_loop;
    Dns::Hostname _hostname;

    /** in the order the answers and their records came */
    std::vector<DNS::Ip> _addresses;

    std::deque<Task *> _waiting;

    /** requests counted as active that wait for the lookups to end */
    std::deque<Task *> _starting;

    /** requests that hold a connection, a placeholder or a failure report in flight, or are starting */
    size_t _active = 0;

    Idle _pool;

    /** loop time when the looked-up addresses expire, 0 for never */
    double _expiry = 0.;

    /** the least TTL of the addresses taken, in seconds */
    uint32_t _ttl = UINT32_MAX;

    /** lookups not ended yet */
    size_t _pending = 0;

    /** the lookups in flight, null for those that ended */
    DNS::Operation *_lookups[2] = {nullptr, nullptr};

    /** lookups the resolver would not start: they end from the loop, like the others */
    size_t _refused = 0;
    Event::IdleWatcher _watcher;

    void onResolved(const DNS::Operation *operation, const DNS::Response &response) override;
    void onFailure(const DNS::Operation *operation, int rcode) override;
    void onCancelled(const DNS::Operation *operation) override;
    void onEmpty(Idle *idle) override;
    void onIdle() override;

    /** one lookup ended; when it was the last, the waiting requests start or fail */
    void ended(const DNS::Operation *operation);

    /** starts waiting requests while the limit of the one at the front allows; whether any started */
    bool proceed();

    /** the lookups found addresses: they expire after their least TTL, within the context's bounds */
    void expire();

    /** the requests counted as active while the lookups ran start; whether there were any */
    bool start();

    /** takes the task out of the list it waits in; whether that was the list of starting requests */
    bool unlist(Task *task);

    /** destroys the queue when nothing is left to do: last thing done */
    void settle();

    /** the queue stops waiting for its lookups */
    void cancel();

    ~Queue() override;

public:
    /** a queue whose addresses are looked up: call lookup() once it is known to the context */
    Queue(Context *context, Dns::Hostname hostname);

    /** a queue for an address literal: no lookup */
    Queue(Context *context, const DNS::Ip &address);

    Queue(const Queue &) = delete;
    Queue &operator=(const Queue &) = delete;

    /** the canonical text of an address: the host name of its queue */
    static std::string canonical(const DNS::Ip &address);

    /** starts the A and then the AAAA lookup */
    void lookup(DNS::Context &resolver);

    /** a new request: from the pool, started, or waiting; the handler may hear onAvailable before this returns */
    Operation *add(Task *task);

    /** a waiting request that is ending leaves the list and counts as active until it is removed */
    void activate(Task *task);

    /** the request ended: it is deleted, and waiting ones may start */
    void remove(Task *task);

    /** a kept-alive connection whose request ended goes to a waiting request, the pool, or closes */
    void recycle(Task *task, HttpConnection *connection);

    /** aborts the requests that wait now, in order: their handlers hear onAborted */
    void abortWaiting();

    /**
     *  The context is going: waiting requests fail with the text from the
     *  loop, pooled connections close, lookups are cancelled; what runs
     *  finishes without starting anything new.
     */
    void orphan(const char *text);

    Context *context() const { return _context; }
    Event::Loop *loop() const { return _loop; }
    const Dns::Hostname &hostname() const { return _hostname; }
    const std::vector<DNS::Ip> &addresses() const { return _addresses; }

    /** the lookups ended without an address: a new request makes a new queue */
    bool failed() const { return _pending == 0 && _addresses.empty(); }

    /** the looked-up addresses have expired: a new request makes a new queue */
    bool expired() const;

    /** an expired queue's pooled connections close; it goes once what runs has ended */
    void retire();

    size_t active() const { return _active; }
    size_t waiting() const { return _waiting.size(); }
    size_t starting() const { return _starting.size(); }
    size_t idle() const { return _pool.size(); }
};

}
