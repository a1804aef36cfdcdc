/*
 * Binds a Connection to its client context. The destructor tells the context's Base unless
 * forget() cleared it, and abort() reports to the handler before deleting.
 */
#include "browse/connection/http_connection.h"

#include "browse/client/base.h"
#include "browse/client/handler.h"

namespace Zorvane::Browse {

HttpConnection::HttpConnection(Base *owner, Event::Loop *loop, const Dns::Hostname &host, const FixedHeaders &headers,
                               const DNS::Ip &local, const DNS::Ip &remote, uint16_t port, double timelimit,
                               const Proxy *proxy, Browse::Handler *handler)
    : Connection(loop, host, headers, local, remote, port, timelimit, proxy, handler), _owner(owner)
{}

HttpConnection::~HttpConnection()
{
    if (_owner) _owner->remove(this);
}

void HttpConnection::abort()
{
    // The handler is detached first so that no further report reaches it.
    Browse::Handler *handler = detach();
    // The monitor notices if onAborted already destroyed this connection, so delete runs only
    // while it still exists.
    Event::Monitor self(this);
    if (handler) handler->onAborted();
    if (self.valid()) delete this;
}

}
