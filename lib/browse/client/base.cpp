/*
 * Admits outgoing HTTP and HTTPS connections for a client context. An address that the blacklist
 * refuses and the whitelist does not name fails at once. Once the count of live connections
 * reaches the maximum, further requests wait in a queue as Delayed operations. Each connection
 * reports its destruction through remove, which frees a slot and lets proceed start the oldest
 * waiting requests; their Delayed objects sit in the upgraded list until that connection is
 * removed. Failures are handed back as Failure operations rather than thrown.
 */
#include "browse/client/base.h"

#include <algorithm>
#include <stdexcept>

#include "browse/client/failure.h"
#include "browse/connection/https_connection.h"
#include "event/loop.h"

namespace Zorvane::Browse {

namespace {

constexpr char blacklisted[] = "IP blacklisted";
constexpr char cancelled[] = "operation cancelled";
constexpr char timeout[] = "Connect timeout";

}

// Waiting requests end with a cancellation failure passed to their handler, while live connections
// are not destroyed but told to forget this context.
Base::~Base()
{
    for (Delayed *delayed : _delayed) {
        delayed->replace(new Failure(_loop, cancelled, delayed->handler()));
        delete delayed;
    }
    // their handles have passed to the connections already
    for (Delayed *delayed : _upgraded) delete delayed;
    for (HttpConnection *connection : _connections) connection->forget();
}

bool Base::allowed(const DNS::Ip &address, uint16_t port) const
{
    // the whitelist only matters for what the blacklist refuses
    return !_blacklist.contains(address, port) || _whitelist.contains(address, port);
}

HttpConnection *Base::make(const Dns::Hostname &host, const DNS::Ip &address, uint16_t port, bool https,
                           double timelimit, Handler *handler)
{
    Resources &shared = resources();
    HttpConnection *connection = https ? new HttpsConnection(this, _loop, host, shared.headers, _local, address, port,
                                                             timelimit, _proxy, shared.tls, handler, _verify)
                                       : new HttpConnection(this, _loop, host, shared.headers, _local, address, port,
                                                            timelimit, _proxy, handler);
    connection->hold(_resources);
    _connections.push_back(connection);
    return connection;
}

// A deadline of 0 means none was given, so the default time limit applies; otherwise this gives
// the seconds left, e.g. a deadline of 105 at loop time 100 gives 5, and a past deadline gives
// zero or less.
double Base::timelimit(double deadline) const { return deadline == 0. ? _timelimit : deadline - _loop->freshTime(); }

Operation *Base::start(const Dns::Hostname &host, const DNS::Ip &address, uint16_t port, bool https, double deadline,
                       Handler *handler)
{
    // the address checked is the one connected to: nothing is resolved again later
    if (!allowed(address, port)) return new Failure(_loop, blacklisted, handler);
    // The Delayed stands in as the operation until a slot frees, and its deadline keeps running
    // while it waits.
    if (_connections.size() >= _maximum) {
        _delayed.push_back(new Delayed(host, address, port, https, deadline, handler, this));
        return _delayed.back();
    }
    double seconds = timelimit(deadline);
    if (seconds <= 0.) return new Failure(_loop, timeout, handler);
    try {
        return make(host, address, port, https, seconds, handler);
    } catch (const std::runtime_error &error) {
        return new Failure(_loop, error.what(), handler);
    }
}

void Base::proceed()
{
    // Requests start in the order they were queued; each one made here takes a slot, so the loop
    // stops once the maximum is reached again.
    while (!_delayed.empty() && _connections.size() < _maximum) {
        Delayed *delayed = _delayed.front();
        _delayed.pop_front();
        double seconds = timelimit(delayed->deadline());
        if (seconds <= 0.) {
            // its time ran out while it waited: reported from the loop like every failure here
            delayed->replace(new Failure(_loop, timeout, delayed->handler()));
            delete delayed;
            continue;
        }
        try {
            HttpConnection *connection = make(delayed->host(), delayed->address(), delayed->port(), delayed->https(),
                                              seconds, delayed->handler());
            delayed->upgrade(connection);
            _upgraded.push_back(delayed);
        } catch (const std::runtime_error &error) {
            // reported from the loop: this may run inside the destructor of another connection
            delayed->replace(new Failure(_loop, error.what(), delayed->handler()));
            delete delayed;
        }
    }
}

void Base::remove(HttpConnection *connection)
{
    auto it = std::find(_connections.begin(), _connections.end(), connection);
    if (it != _connections.end()) _connections.erase(it);
    // A connection started from the queue keeps its Delayed alive until this point, where the
    // Delayed is deleted.
    auto upgraded = std::find_if(_upgraded.begin(), _upgraded.end(),
                                 [connection](Delayed *delayed) { return delayed->connection() == connection; });
    if (upgraded != _upgraded.end()) {
        delete *upgraded;
        _upgraded.erase(upgraded);
    }
    proceed();
}

// This only unlinks the request from the queue and does not delete it.
void Base::onAborted(Delayed *delayed)
{
    auto it = std::find(_delayed.begin(), _delayed.end(), delayed);
    if (it != _delayed.end()) _delayed.erase(it);
}

}
