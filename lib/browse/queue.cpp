/*
 * Keeps the requests for one host: it resolves the name with an A and an AAAA lookup, holds tasks
 * while lookups are pending, then starts them against the first address found. A task first tries
 * an idle pooled connection it accepts, else opens a new one while the active count is below the
 * task's own limit, else waits in order. A finished task's connection goes to a waiting task, the
 * idle pool or is closed. The queue deletes itself in settle() once nothing is active, waiting,
 * pooled or pending, so callers touch nothing of it after a call that may settle.
 */
#include "browse/queue.h"
#include "browse/context.h"
#include "browse/http_connection.h"
#include "browse/task.h"
#include "dns/context.h"
#include "dns/extractor.h"
#include "dns/message.h"
#include "dns/operation.h"
#include "dns/record.h"
#include <algorithm>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <stdexcept>

namespace Zorvane::Browse {

namespace {

constexpr size_t lookupsPerHost = 2;
constexpr char lookupError[] = "IP lookup error";

}

std::string Queue::canonical(const DNS::Ip &address)
{
    char text[INET6_ADDRSTRLEN] = "";
    // If inet_ntop fails the buffer keeps its initial empty string.
    inet_ntop(address.version() == 6 ? AF_INET6 : AF_INET, address.data(), text, sizeof text);
    return text;
}

Queue::Queue(Context *context, Dns::Hostname hostname)
    : _context(context), _loop(context->loop()), _hostname(std::move(hostname)), _pool(context->idletime(), this),
      _timelimit(context->timelimit()), _watcher(this)
{}

// A queue made from an address already has it and no lookups pending, so tasks start at once.
Queue::Queue(Context *context, const DNS::Ip &address)
    : _context(context), _loop(context->loop()), _hostname(canonical(address).c_str(), false), _addresses{address},
      _pool(context->idletime(), this), _timelimit(context->timelimit()), _watcher(this)
{}

Queue::~Queue()
{
    // Lookups are cancelled first so none reports into a queue being destroyed.
    cancel();
    // normally empty; a request left here would never be told anything
    for (Task *task : _waiting) delete task;
    if (_context) _context->forget(this);
}

void Queue::lookup(DNS::Context &resolver)
{
    // _pending counts both lookups; one refused at once (null, or an empty name) is counted in
    // _refused and reported later from the idle watcher, never inside lookup().
    _pending = lookupsPerHost;
    const char *name = _hostname.ascii();
    static constexpr ns_type types[lookupsPerHost] = {ns_t_a, ns_t_aaaa};
    for (size_t i = 0; i < lookupsPerHost; ++i) {
        _lookups[i] =
            name != nullptr && *name != '\0' ? resolver.query(name, types[i], resolver.bits(), this) : nullptr;
        if (_lookups[i] == nullptr) ++_refused;
    }
    if (_refused > 0) _watcher.start(_loop->loop());
}

void Queue::cancel()
{
    _watcher.stop();
    // Refused lookups sit in _pending with no operation; their idle reports will not come once the
    // watcher stops, so they are taken off here.
    _pending -= _refused;
    _refused = 0;
    for (DNS::Operation *&lookup : _lookups) {
        // cleared first: the cancel reports back at once, and that report is ours
        DNS::Operation *operation = std::exchange(lookup, nullptr);
        if (operation == nullptr) continue;
        // Counted down before cancel(): onCancelled ignores an operation no longer in _lookups, so
        // this is its only count.
        --_pending;
        operation->cancel();
    }
}

Operation *Queue::add(Task *task)
{
    // No address is known yet, so the task can only wait.
    if (_pending > 0) {
        _waiting.push_back(task);
        task->queued(true);
        return task;
    }
    HttpConnection *pooled =
        _pool.take([task, this](HttpConnection *connection) { return task->reuse(connection, _timelimit); });
    if (pooled != nullptr) {
        ++_active;
        // the user may end the request, or the context, in here: nothing of either is used afterwards
        task->announce(pooled);
        return task;
    }
    // The limit belongs to the task, so tasks with different limits share one active count.
    if (_active < task->limit()) {
        ++_active;
        task->start(_context, _addresses.front());
        return task;
    }
    _waiting.push_back(task);
    task->queued(true);
    return task;
}

bool Queue::proceed()
{
    if (_context == nullptr || _addresses.empty()) return false;
    bool started = false;
    // Stops at the first task whose limit is reached, keeping the waiting order.
    while (!_waiting.empty() && _active < _waiting.front()->limit()) {
        Task *task = _waiting.front();
        _waiting.pop_front();
        task->queued(false);
        ++_active;
        task->start(_context, _addresses.front());
        started = true;
    }
    return started;
}

void Queue::settle()
{
    // Self-deletion: the last step of any caller that reaches here.
    if (_active == 0 && _waiting.empty() && _pool.empty() && _pending == 0) delete this;
}

void Queue::activate(Task *task)
{
    if (!task->queued()) return;
    // A waiting task that runs on its own moves to the active count.
    _waiting.erase(std::find(_waiting.begin(), _waiting.end(), task));
    task->queued(false);
    ++_active;
}

void Queue::remove(Task *task)
{
    // A queued task was never counted in _active.
    if (task->queued()) _waiting.erase(std::find(_waiting.begin(), _waiting.end(), task));
    else --_active;
    delete task;
    // The freed slot goes to a waiting task first; only when none starts can the queue be empty.
    if (!proceed()) settle();
}

void Queue::recycle(Task *task, HttpConnection *connection)
{
    // a waiting request takes it over: the count of active requests stays
    for (auto it = _waiting.begin(); it != _waiting.end(); ++it) {
        Task *waiting = *it;
        if (!waiting->reuse(connection, _timelimit)) continue;
        _waiting.erase(it);
        waiting->queued(false);
        // The waiting task replaces the finished one on the same connection, so _active stays
        // unchanged.
        delete task;
        return;
    }
    // An idle time of 0 disables pooling.
    if (_pool.idletime() != 0. && _pool.add(connection)) {
        delete task;
        --_active;
        proceed();
        return;
    }
    // the task stays attached and is released when the connection has closed
    connection->close();
}

void Queue::orphan(const char *text)
{
    while (!_waiting.empty()) {
        Task *task = _waiting.front();
        _waiting.pop_front();
        task->queued(false);
        // Each is counted as active before its cancel, as a running task would be.
        ++_active;
        task->cancel(text);
    }
    // A null context makes proceed() return false, so nothing new starts.
    _context = nullptr;
    // nobody will ask for these addresses or connections any more
    cancel();
    _pool.clear();
    settle();
}

void Queue::onResolved(const DNS::Operation *operation, const DNS::Response &response)
{
    for (uint16_t index = 0; index < response.records(ns_s_an); ++index) {
        try {
            DNS::Answer answer(response, index);
            // A and AAAA answers are appended in arrival order; only the first is used for new
            // connections.
            if (answer.type() == ns_t_a || answer.type() == ns_t_aaaa) _addresses.push_back(DNS::extract(answer));
        } catch (const std::runtime_error &) {
            // a record that does not parse gives no address; the others still count
        }
    }
    ended(operation);
}

void Queue::onFailure(const DNS::Operation *operation, int rcode)
{
    (void)rcode;
    ended(operation);
}

void Queue::onCancelled(const DNS::Operation *operation)
{
    // our own cancel() clears the slot first and counts the lookup itself
    if (std::find(std::begin(_lookups), std::end(_lookups), operation) == std::end(_lookups)) return;
    ended(operation);
}

void Queue::onIdle()
{
    _watcher.stop();
    Event::Monitor self(this);
    // Each refused lookup ends as one without answer; with an empty hostname both are refused, two
    // calls bring _pending to 0 and, with no address, the waiting tasks fail.
    for (size_t refused = std::exchange(_refused, 0); refused > 0 && self.valid(); --refused) ended(nullptr);
}

void Queue::ended(const DNS::Operation *operation)
{
    if (operation != nullptr)
        for (DNS::Operation *&lookup : _lookups)
            if (lookup == operation) lookup = nullptr;
    // Guards against underflow when reports outnumber the pending count.
    if (_pending > 0) --_pending;
    if (_pending > 0) return;
    if (!_addresses.empty()) {
        if (!proceed()) settle();
        return;
    }
    // both lookups gave nothing: every waiting request fails, in order
    Event::Monitor self(this);
    while (self.valid() && !_waiting.empty()) _waiting.front()->fail(lookupError);
    if (self.valid()) settle();
}

void Queue::onEmpty(Idle *idle)
{
    (void)idle;
    // An emptied idle pool may leave nothing else alive.
    settle();
}

}
