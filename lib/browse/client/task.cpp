#include "browse/client/task.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "browse/client/connector.h"
#include "browse/client/context.h"
#include "browse/client/failure.h"
#include "browse/client/queue.h"
#include "browse/connection/http_connection.h"
#include "event/loop.h"

namespace Zorvane::Browse {

namespace {

constexpr char timeout[] = "Connect timeout";

}

Task::Task(Queue *queue, uint16_t port, bool https, size_t limit, double timelimit, Browse::Handler *handler,
           size_t first)
    : _queue(queue), _port(port), _https(https), _first(first), _limit(limit), _timelimit(timelimit),
      _timer(this, timelimit), _handler(handler)
{}

double Task::remaining() const
{
    if (_deadline == 0.) return _timelimit;
    // the connection's deadline is taken from the fresh time, and so is what is left of it
    return std::max(0., _deadline - _queue->loop()->freshTime());
}

void Task::arm()
{
    // before its first connection a request has no time running: what it waits for ends by its own deadline
    if (_deadline == 0.) return;
    _timer.delay(remaining());
    if (!_timer.running()) _timer.start(_queue->loop()->loop());
}

void Task::attempted(Operation *operation)
{
    if (_deadline != 0.) return;
    if (auto *connection = dynamic_cast<HttpConnection *>(operation)) _deadline = connection->deadline();
}

template <typename Report> void Task::finish(Report report)
{
    // the request counts as active until the report is over, so the queue stays
    _queue->activate(this);
    _operation = nullptr;
    _timer.stop();
    if (Browse::Handler *handler = std::exchange(_handler, nullptr)) report(handler);
    // may destroy the queue: last thing done
    _queue->remove(this);
}

void Task::start(Connector *connector)
{
    const std::vector<DNS::Ip> &addresses = _queue->addresses();
    const DNS::Ip &address = addresses[(_first + _attempts) % addresses.size()];
    ++_attempts;
    _operation = _https ? connector->https(_queue->hostname(), address, _port, this, _deadline)
                        : connector->http(_queue->hostname(), address, _port, this, _deadline);
    // a placeholder hands the handle on when it becomes something else; until then it waits, bounded
    // by the attempts' deadline when an earlier address set one
    if (auto *delayed = dynamic_cast<Delayed *>(_operation)) {
        delayed->holder(this);
        return arm();
    }
    attempted(_operation);
}

bool Task::reuse(HttpConnection *connection)
{
    // the scheme and the target port, not the peer's: through a proxy every peer is the proxy
    if (connection->https() != _https || connection->port() != _port) return false;
    // the exchange has the whole time limit, however long the request waited
    if (!connection->replace(this)) return false;
    connection->expire(_timelimit);
    _deadline = connection->deadline();
    _operation = connection;
    return true;
}

void Task::announce(HttpConnection *connection) { onAvailable(connection); }

void Task::cancel(const char *text) { _operation = new Failure(_queue->loop(), text, this); }

void Task::fail(const char *text)
{
    finish([text](Browse::Handler *handler) { handler->onFailed(text); });
}

void Task::abort()
{
    // after the last report there is nothing left to abort
    if (_handler == nullptr) return;
    // what the task waits for tells it onAborted in turn
    if (_operation != nullptr) return _operation->abort();
    onAborted();
}

void Task::onReplaced(Delayed *delayed, Operation *operation)
{
    if (_operation != delayed) return;
    _operation = operation;
    attempted(operation);
}

void Task::onFailed(const char *text)
{
    _operation = nullptr;
    const std::vector<DNS::Ip> &addresses = _queue->addresses();
    // the next address gets the time that is left of the first connection's, not a time limit of its own
    if (_queue->context() != nullptr && _handler != nullptr && _attempts < addresses.size() && remaining() > 0.)
        return start(_queue->context());
    fail(text);
}

void Task::onExpired()
{
    if (remaining() > 0.) return arm();
    // the attempts on further addresses ran out of the first connection's time
    if (_queued) return fail(timeout);
    // a placeholder for a slot of the total limit: nobody else is told, the request fails here
    if (auto *delayed = dynamic_cast<Delayed *>(_operation)) {
        _operation = nullptr;
        delayed->drop();
        fail(timeout);
    }
}

void Task::onExpired(Connection *connection)
{
    finish([connection](Browse::Handler *handler) { handler->onExpired(connection); });
}

void Task::onConnected(Connection *connection)
{
    if (_handler) _handler->onConnected(connection);
}

void Task::onAvailable(Connection *connection)
{
    if (_handler) _handler->onAvailable(connection);
}

void Task::onHeader(Connection *connection, const Header &header)
{
    if (_handler) _handler->onHeader(connection, header);
}

void Task::onReceived(Connection *connection, const char *data, size_t size)
{
    if (_handler) _handler->onReceived(connection, data, size);
}

void Task::onCompleted(Connection *connection)
{
    // the user has heard the last of this request; the connection is handed on, pooled or closed
    _operation = nullptr;
    Event::Monitor self(this);
    if (Browse::Handler *handler = std::exchange(_handler, nullptr)) handler->onCompleted(connection);
    if (!self.valid()) return;
    // a body that ran until the end of the connection: the connection is gone after this report
    if (connection->handler() != this) return _queue->remove(this);
    auto *http = static_cast<HttpConnection *>(connection);
    if (_queue->context() != nullptr && http->reusable() && http->usable()) return _queue->recycle(this, http);
    // released when the connection tells that it closed
    connection->close();
}

void Task::onError(Connection *connection, const char *text)
{
    finish([connection, text](Browse::Handler *handler) { handler->onError(connection, text); });
}

void Task::onLost(Connection *connection)
{
    finish([connection](Browse::Handler *handler) { handler->onLost(connection); });
}

void Task::onClosed(Connection *connection)
{
    finish([connection](Browse::Handler *handler) { handler->onClosed(connection); });
}

void Task::onAborted()
{
    finish([](Browse::Handler *handler) { handler->onAborted(); });
}

}
