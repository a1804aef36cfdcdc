/*
 * A placeholder aborted before its upgrade leaves its parent's list, is deleted, and then tells
 * its handler; after the upgrade, abort goes to the connection. Upgrade and replace hand the
 * operation that takes its place to the registered holder.
 */
#include "browse/client/delayed.h"

#include <stdexcept>

#include "browse/client/handler.h"
#include "browse/connection/http_connection.h"

namespace Zorvane::Browse {

void Delayed::abort()
{
    if (_connection != nullptr) return _connection->abort();
    // out of the list first: whatever the handler does, the placeholder is no longer waiting
    _parent->onAborted(this);
    // Copied first, because the member is gone once the object is deleted.
    Handler *handler = _handler;
    delete this;
    if (handler) handler->onAborted();
}

void Delayed::drop()
{
    if (_connection != nullptr) return;
    _parent->onAborted(this);
    delete this;
}

void Delayed::upgrade(HttpConnection *connection)
{
    if (_connection != nullptr) throw std::runtime_error("double upgrade");
    _connection = connection;
    if (_holder) _holder->onReplaced(this, connection);
}

void Delayed::replace(Operation *operation)
{
    if (_holder) _holder->onReplaced(this, operation);
}

}
