#pragma once
#include <memory>

#include "browse/client/operation.h"
#include "browse/connection/connection.h"

namespace Zorvane::Browse {

class Base;

/**
 *  A plain client connection as a client context makes it: the context's
 *  Base is told when the connection is destroyed, and abort() ends it as
 *  the request's handle. Deletes itself like every Connection.
 */
class HttpConnection : public Connection, public Operation
{
private:
    /** null once the context is gone */
    Base *_owner;

    /** what the context lent the connection (fixed headers, TLS context), kept while it runs */
    std::shared_ptr<const void> _resources;

public:
    HttpConnection(Base *owner, Event::Loop *loop, const Dns::Hostname &host, const FixedHeaders &headers,
                   const DNS::Ip &local, const DNS::Ip &remote, uint16_t port, double timelimit, const Proxy *proxy,
                   Browse::Handler *handler);
    ~HttpConnection() override;

    /** the handler hears onAborted, then the connection is destroyed without further reports */
    void abort() override;

    Base *owner() const { return _owner; }

    /** the context is going away: it is not told of the end of this connection */
    void forget() { _owner = nullptr; }

    /** keeps what the connection refers to alive as long as the connection, even past its context */
    void hold(std::shared_ptr<const void> resources) { _resources = std::move(resources); }
};

}
