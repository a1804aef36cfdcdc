#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "browse/client/context.h"
#include "browse/url/basic_auth.h"
#include "resolver/names/hostname.h"

namespace DNS {
class Context;
}

namespace Zorvane::Event {
class Loop;
}

namespace Zorvane::Browse {
class Operation;
}

namespace Zorvane::Rabbit::Rest {

class Handler;

/**
 *  The connection settings of the broker's management API and the HTTP
 *  client that carries its requests: authenticated GET requests whose JSON
 *  answers go to a Handler. The password is kept only inside the
 *  authorization line; no error text or log line holds it. HTTPS checks the
 *  broker's certificate against the trusted authorities (context().tls())
 *  and the host name. A request ends within the HTTP client's time limit
 *  (10 s unless context().timelimit sets another); successive requests
 *  begin at successive addresses of the host, so that a node of a cluster
 *  that accepts and never answers fails one request, not all.
 *
 *  Owned by its user, with the loop and the DNS context, which must outlive
 *  it; so must the handler of every request in flight. Destroying it ends
 *  the requests in flight: waiting ones hear "operation cancelled".
 */
class Core
{
public:
    Core(Event::Loop *loop, DNS::Context &dns, const Dns::Hostname &host, uint16_t port, std::string_view user,
         std::string_view password, bool https);
    Core(const Core &) = delete;
    Core &operator=(const Core &) = delete;
    virtual ~Core() = default;

    /**
     *  GET of the path (taken as given, so it must be a valid path); the
     *  handler hears the parsed answer or an error, once, from the loop.
     *  The result aborts the request (the handler then hears "request
     *  aborted") and stays valid until the handler was told.
     */
    Browse::Operation *get(std::string path, Handler *handler);

    /** the HTTP client, for its settings (time limit, trusted authorities) */
    Browse::Context &context() { return _context; }
    const Dns::Hostname &host() const { return _host; }
    uint16_t port() const { return _port; }
    bool https() const { return _https; }

private:
    Browse::Context _context;
    Dns::Hostname _host;
    uint16_t _port;
    Browse::BasicAuth _authorization;
    bool _https;
};

}
