#include "rabbit/rest/core.h"

#include <memory>

#include "rabbit/rest/receiver.h"

namespace Zorvane::Rabbit::Rest {

Core::Core(Event::Loop *loop, DNS::Context &dns, const Dns::Hostname &host, uint16_t port, std::string_view user,
           std::string_view password, bool https)
    : // bound to no particular local address, so that IPv4 and IPv6 brokers both work
      _context(loop, DNS::Ip(), dns), _host(host), _port(port), _authorization(user, password), _https(https)
{
    // the host may name every node of a cluster: a node that is frozen
    // (it accepts, and never answers) costs the request that met it, and the
    // next one asks another node
    _context.rotate(true);
}

Browse::Operation *Core::get(std::string path, Handler *handler)
{
    auto receiver = std::make_unique<Receiver>(std::move(path), _authorization, handler);
    Browse::Operation *operation = _context.add(_host, _port, _https, receiver.get());
    // from here on the receiver deletes itself with the request's last report
    receiver.release();
    return operation;
}

}
