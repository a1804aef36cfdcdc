#pragma once
#include <cstddef>
#include <cstdint>

#include "browse/client/delayed.h"
#include "browse/client/handler.h"
#include "browse/client/operation.h"
#include "event/handlers.h"
#include "event/timer_watcher.h"
#include "event/watchable.h"

namespace DNS {
class Ip;
}

namespace Zorvane::Browse {

class Connector;
class HttpConnection;
class Queue;

/**
 *  One request of a context's user: the handler between the user's handler
 *  and the connections, retrying on the host's next address when a
 *  connection cannot be made, and the Operation the user holds. Owned by
 *  its queue and deleted when the request ends; the user's handler hears
 *  exactly one last report. Watchable: the user may abort it (and so end
 *  it) from inside any report.
 *
 *  The wait for a connection has no bound of its own and never eats into
 *  the exchange: a request that has no connection yet waits in the queue,
 *  for the lookups or for a slot of the total limit, as long as what is
 *  ahead of it takes (every connection ends by its own deadline, lookups
 *  by the resolver's). A connection made or reused for it has the whole
 *  time limit from then on, and the attempts on the host's further
 *  addresses share the first connection's deadline.
 */
class Task : private Handler,
             public Operation,
             private Delayed::Holder,
             private Event::TimerHandler,
             public Event::Watchable
{
private:
    Queue *_queue;
    uint16_t _port;
    bool _https;

    /** the place of the address tried first, and the attempts made so far: the next address to try is the sum */
    size_t _first;
    size_t _attempts = 0;

    /** the per-host limit in force when the request was added */
    size_t _limit;

    /** waiting in one of the queue's lists */
    bool _queued = false;

    /** the time limit in force when the request was added */
    double _timelimit;

    /** loop time by which the attempts end: the first connection's deadline, 0 before it is made */
    double _deadline = 0.;
    Event::TimerWatcher _timer;

    /** the connection, placeholder or failure report it waits for; null while queued */
    Operation *_operation = nullptr;

    /** the user's handler, null once it has heard its last report */
    Browse::Handler *_handler;

    /** the user's handler hears its last report, then the request is released */
    template <typename Report> void finish(Report report);

    void onFailed(const char *text) override;
    void onExpired(Connection *connection) override;
    void onConnected(Connection *connection) override;
    void onAvailable(Connection *connection) override;
    void onHeader(Connection *connection, const Header &header) override;
    void onReceived(Connection *connection, const char *data, size_t size) override;
    void onCompleted(Connection *connection) override;
    void onError(Connection *connection, const char *text) override;
    void onLost(Connection *connection) override;
    void onClosed(Connection *connection) override;
    void onAborted() override;

    void onReplaced(Delayed *delayed, Operation *operation) override;

    /** the operation is a connection: the first one sets the deadline of the attempts */
    void attempted(Operation *operation);

    /** the timer runs until the attempts' deadline, once a connection was made; not before */
    void arm();

    /** the attempts' deadline passed while a placeholder waited: the request fails; a connection has its own deadline
     */
    void onExpired() override;
    // the timer's other form, which the connection's report of the same name would hide
    using Event::TimerHandler::onExpired;

public:
    /** first: the place among the host's addresses (taken modulo their count) of the one tried first */
    Task(Queue *queue, uint16_t port, bool https, size_t limit, double timelimit, Browse::Handler *handler,
         size_t first = 0);
    Task(const Task &) = delete;
    Task &operator=(const Task &) = delete;
    ~Task() override = default;

    /** one attempt on the next address of the queue's (the first one to begin with), through the connector */
    void start(Connector *connector);

    /**
     *  Takes over a kept-alive connection when it is of the same kind (TLS or
     *  not) to the same port and usable; the connection's deadline becomes
     *  now plus the request's time limit, however long the request waited.
     *  The user's handler is not told: see announce().
     */
    bool reuse(HttpConnection *connection);

    /** the user's handler hears onAvailable for a reused connection */
    void announce(HttpConnection *connection);

    /** the request ends with a failure report to the user's handler, without another attempt */
    void fail(const char *text);

    /** the context is gone: the request will fail from the loop with this text */
    void cancel(const char *text);

    void abort() override;

    size_t limit() const { return _limit; }

    /** seconds left of the attempts' deadline, 0 when it has passed; the whole time limit before the first connection
     */
    double remaining() const;
    bool queued() const { return _queued; }
    void queued(bool queued) { _queued = queued; }
    uint16_t port() const { return _port; }
    bool https() const { return _https; }
};

}
