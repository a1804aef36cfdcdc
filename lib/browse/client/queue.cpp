#include "browse/client/queue.h"

#include <algorithm>
#include <stdexcept>

#include <arpa/inet.h>
#include <arpa/nameser.h>

#include "browse/client/context.h"
#include "browse/client/task.h"
#include "browse/connection/http_connection.h"
#include "dns/addresses.h"
#include "dns/context.h"
#include "dns/message.h"
#include "dns/operation.h"

namespace Zorvane::Browse {

namespace {

constexpr size_t lookupsPerHost = 2;
constexpr char lookupError[] = "IP lookup error";

}

std::string Queue::canonical(const DNS::Ip &address)
{
    char text[INET6_ADDRSTRLEN] = "";
    inet_ntop(address.version() == 6 ? AF_INET6 : AF_INET, address.data(), text, sizeof text);
    return text;
}

Queue::Queue(Context *context, Dns::Hostname hostname)
    : _context(context), _loop(context->loop()), _hostname(std::move(hostname)), _pool(context->idletime(), this),
      _watcher(this)
{}

Queue::Queue(Context *context, const DNS::Ip &address)
    : _context(context), _loop(context->loop()), _hostname(canonical(address).c_str(), false), _addresses{address},
      _pool(context->idletime(), this), _watcher(this)
{}

Queue::~Queue()
{
    cancel();
    // normally empty; a request left here would never be told anything
    for (Task *task : _waiting) delete task;
    for (Task *task : _starting) delete task;
    if (_context) _context->forget(this);
}

void Queue::lookup(DNS::Context &resolver)
{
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
    _pending -= _refused;
    _refused = 0;
    for (DNS::Operation *&lookup : _lookups) {
        // cleared first: the cancel reports back at once, and that report is ours
        DNS::Operation *operation = std::exchange(lookup, nullptr);
        if (operation == nullptr) continue;
        --_pending;
        operation->cancel();
    }
}

bool Queue::expired() const { return _expiry != 0. && ev_now(_loop->loop()) >= _expiry; }

void Queue::retire()
{
    _pool.clear();
    settle();
}

Operation *Queue::add(Task *task)
{
    if (_pending > 0) {
        // within the limit it counts as a connection being made: only the rest waits
        bool starting = _active < task->limit();
        (starting ? _starting : _waiting).push_back(task);
        if (starting) ++_active;
        task->queued(true);
        return task;
    }
    HttpConnection *pooled = _pool.take([task](HttpConnection *connection) { return task->reuse(connection); });
    if (pooled != nullptr) {
        ++_active;
        // the user may end the request, or the context, in here: nothing of either is used afterwards
        task->announce(pooled);
        return task;
    }
    if (_active < task->limit()) {
        ++_active;
        task->start(_context);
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
    while (!_waiting.empty() && _active < _waiting.front()->limit()) {
        Task *task = _waiting.front();
        _waiting.pop_front();
        task->queued(false);
        ++_active;
        task->start(_context);
        started = true;
    }
    return started;
}

void Queue::settle()
{
    if (_active == 0 && _waiting.empty() && _pool.empty() && _pending == 0) delete this;
}

bool Queue::unlist(Task *task)
{
    task->queued(false);
    auto waiting = std::find(_waiting.begin(), _waiting.end(), task);
    if (waiting != _waiting.end()) {
        _waiting.erase(waiting);
        return false;
    }
    _starting.erase(std::find(_starting.begin(), _starting.end(), task));
    return true;
}

void Queue::activate(Task *task)
{
    if (!task->queued()) return;
    // a starting request counts as active already
    if (!unlist(task)) ++_active;
}

void Queue::remove(Task *task)
{
    if (!task->queued() || unlist(task)) --_active;
    delete task;
    if (!proceed()) settle();
}

void Queue::recycle(Task *task, HttpConnection *connection)
{
    // a waiting request takes it over: the count of active requests stays
    for (auto it = _waiting.begin(); it != _waiting.end(); ++it) {
        Task *waiting = *it;
        if (!waiting->reuse(connection)) continue;
        _waiting.erase(it);
        waiting->queued(false);
        delete task;
        return;
    }
    // an expired queue pools nothing: the host's new requests go to the addresses looked up anew
    if (_pool.idletime() != 0. && !expired() && _pool.add(connection)) {
        delete task;
        --_active;
        proceed();
        return;
    }
    // the task stays attached and is released when the connection has closed
    connection->close();
}

void Queue::abortWaiting()
{
    // requests that handlers add meanwhile join at the back and stay
    Event::Monitor self(this);
    for (size_t count = _waiting.size(); count > 0 && self.valid() && !_waiting.empty(); --count)
        _waiting.front()->abort();
}

void Queue::orphan(const char *text)
{
    while (!_starting.empty()) {
        Task *task = _starting.front();
        _starting.pop_front();
        task->queued(false);
        task->cancel(text);
    }
    while (!_waiting.empty()) {
        Task *task = _waiting.front();
        _waiting.pop_front();
        task->queued(false);
        ++_active;
        task->cancel(text);
    }
    _context = nullptr;
    // nobody will ask for these addresses or connections any more
    cancel();
    _pool.clear();
    settle();
}

void Queue::onResolved(const DNS::Operation *operation, const DNS::Response &response)
{
    // only the asked name's own records and those of its CNAME chain: others may be planted
    unsigned version = operation == _lookups[0] ? 4 : 6;
    for (const auto &[address, ttl] : DNS::addresses(response)) {
        if (address.version() != version) continue;
        _addresses.push_back(address);
        _ttl = std::min(_ttl, ttl);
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
    for (size_t refused = std::exchange(_refused, 0); refused > 0 && self.valid(); --refused) ended(nullptr);
}

void Queue::ended(const DNS::Operation *operation)
{
    if (operation != nullptr)
        for (DNS::Operation *&lookup : _lookups)
            if (lookup == operation) lookup = nullptr;
    if (_pending > 0) --_pending;
    if (_pending > 0) return;
    if (!_addresses.empty()) {
        expire();
        bool started = start();
        if (!proceed() && !started) settle();
        return;
    }
    // both lookups gave nothing: every request fails, in order
    Event::Monitor self(this);
    while (self.valid() && !_starting.empty()) _starting.front()->fail(lookupError);
    while (self.valid() && !_waiting.empty()) _waiting.front()->fail(lookupError);
    if (self.valid()) settle();
}

void Queue::expire()
{
    if (_context == nullptr || _ttl == UINT32_MAX) return;
    double ttl =
        std::clamp(double(_ttl), _context->minimumTtl(), std::max(_context->minimumTtl(), _context->maximumTtl()));
    _expiry = ev_now(_loop->loop()) + ttl;
}

bool Queue::start()
{
    if (_context == nullptr) return false;
    bool started = !_starting.empty();
    // counted as active since they were added
    while (!_starting.empty()) {
        Task *task = _starting.front();
        _starting.pop_front();
        task->queued(false);
        task->start(_context);
    }
    return started;
}

void Queue::onEmpty(Idle *idle)
{
    (void)idle;
    settle();
}

}
