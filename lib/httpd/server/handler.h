#pragma once
#include <cstddef>
#include <cstdint>

#include "httpd/bodies/body_recipient.h"

namespace Zorvane::Network {
class ProxyHeader;
}

namespace Zorvane::Httpd {

class Collector;
class Connection;
class Endpoint;
class Header;
class Premature;
class Variables;

/**
 *  What a web server application implements; the server calls it on its
 *  loop thread. Owned by the application, which keeps it alive as long as
 *  the server and its connections. A Header passed in is valid only during
 *  the call. A Collector returned by onFetch or onSubmit is held by the
 *  connection until its response is finished.
 */
class Handler : public BodyRecipient
{
public:
    // a client connected (nothing yet read)
    virtual void onConnected(Premature *connection);

    // a trusted proxy told the client's real address
    virtual void onProxied(Premature *connection, const Network::ProxyHeader &header);

    // a GET; answers 501 by default
    Collector *onFetch(Connection *connection, const Header &header) override;

    // a URL-encoded form body, decoded; answers 501 by default
    Collector *onSubmit(Connection *connection, const Header &header, const Variables &variables) override;

    // any other body, whole; answers 501 by default
    Collector *onSubmit(Connection *connection, const Header &header, const char *data, size_t size) override;

    // a request with a body (any method but GET, whose body is dropped):
    // returns the collector of the body, or null (then the connection
    // answers 404, unless the handler answered itself); by default a
    // FormCollector for URL-encoded forms and a DataCollector for everything
    // else, null for a body announced larger than 10 MiB. An application
    // that takes no bodies overrides it to answer at once, without reading
    // them (the closing answer lets the client finish sending first)
    virtual Collector *onHeader(Connection *connection, const Header &header);

    // the endpoint of a WebSocket upgrade, or null
    virtual Endpoint *onConnect(Connection *connection, const Header &header);

    // a WebSocket upgrade; refused with 404 by default
    virtual void onUpgrade(Connection *connection, const Header &header);

    // a request or connection failed; `message` tells why
    virtual void onError(const Premature *connection, const char *message);

private:
    // BodyRecipient: a collector refuses the body with the connection's closing answer
    void refuseBody(Connection *connection, uint8_t major, uint8_t minor, int code, const char *message) final;
};

}
