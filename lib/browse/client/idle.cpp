/*
 * Parks kept-alive connections under the pool as their handler until a request takes one or a
 * report from the connection removes it. add() takes over the connection and gives it the idle
 * deadline. take() returns the oldest one that the caller accepts. leave() removes a connection
 * and, after the last one, tells the parent, which may destroy the pool.
 */
#include "browse/client/idle.h"

#include <algorithm>
#include <utility>

#include "browse/connection/http_connection.h"

namespace Zorvane::Browse {

Idle::~Idle() { clear(); }

void Idle::clear()
{
    for (HttpConnection *connection : std::exchange(_connections, {})) {
        connection->detach();
        connection->close();
    }
}

bool Idle::add(HttpConnection *connection)
{
    // When the connection cannot be taken over, nothing is pooled and the caller keeps it.
    if (!connection->replace(this)) return false;
    connection->expire(_idletime);
    _connections.push_back(connection);
    return true;
}

HttpConnection *Idle::take(const std::function<bool(HttpConnection *)> &accept)
{
    for (auto it = _connections.begin(); it != _connections.end(); ++it) {
        HttpConnection *connection = *it;
        // Searching from the front picks the oldest match: with [A, B] and A rejected, B leaves
        // and A stays.
        if (!accept(connection)) continue;
        _connections.erase(it);
        return connection;
    }
    return nullptr;
}

void Idle::leave(Connection *connection, bool close)
{
    auto it = std::find_if(_connections.begin(), _connections.end(),
                           [connection](HttpConnection *pooled) { return pooled == connection; });
    if (it == _connections.end()) return;
    _connections.erase(it);
    if (close) {
        // the connection is not ending by itself: it must not tell the pool any more
        connection->detach();
        connection->close();
    }
    // may destroy the queue and this pool: last thing done
    if (_connections.empty()) _parent->onEmpty(this);
}

void Idle::onHeader(Connection *connection, const Header &header)
{
    (void)header;
    // A response head on an idle connection ends its pooling, and the connection is closed.
    leave(connection, true);
}

void Idle::onReceived(Connection *connection, const char *data, size_t size)
{
    (void)data;
    (void)size;
    leave(connection, true);
}

void Idle::onError(Connection *connection, const char *text)
{
    (void)text;
    // Not closed here: the erroring connection ends by itself.
    leave(connection, false);
}

}
