#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "browse/client/delayed.h"
#include "browse/connection/fixed_headers.h"
#include "browse/url/ip_addresses.h"
#include "dns/ip.h"
#include "openssl/ssl_context.h"

namespace Zorvane::Event {
class Loop;
}

namespace Zorvane::Browse {

class Handler;
class HttpConnection;
class Operation;
struct Proxy;

/**
 *  The part of a client context that makes and counts its connections: the
 *  address lists, the total limit with its placeholders, and what every new
 *  connection gets (time limit, fixed headers, proxy, TLS context). The
 *  connections are not owned: each destroys itself after its last report
 *  and tells its Base then. When the Base goes first its connections forget
 *  it and run to their end; the fixed headers and the TLS context they use
 *  are shared with them, so they stay valid as long as any of them runs.
 */
class Base : private Delayed::Parent
{
private:
    /** what connections refer to while they run */
    struct Resources
    {
        OpenSSL::SslContext tls{true};
        FixedHeaders headers;
    };

    /** placeholders waiting for a free slot, oldest first; owned */
    std::deque<Delayed *> _delayed;

    /** placeholders that became connections, kept until their connection is destroyed; owned */
    std::vector<Delayed *> _upgraded;

    void onAborted(Delayed *delayed) override;

protected:
    Event::Loop *_loop;
    DNS::Ip _local;
    double _timelimit = 10.0;

    /** every connection made here that still exists: active, pooled or closing */
    std::vector<HttpConnection *> _connections;

    size_t _maximum = 10;

    /** made on first use: a TLS context is not cheap */
    std::shared_ptr<Resources> _resources;
    const Proxy *_proxy = nullptr;
    IpAddresses _blacklist;
    IpAddresses _whitelist;
    bool _verify = true;

    Base(Event::Loop *loop, const DNS::Ip &local) : _loop(loop), _local(local) {}

    /**
     *  Cancels the placeholders (their handlers hear "operation cancelled"
     *  from the loop) and makes the live connections forget the context.
     */
    ~Base() override;

    Resources &resources()
    {
        if (!_resources) _resources = std::make_shared<Resources>();
        return *_resources;
    }

    /** seconds left until the deadline (loop time), the current time limit for 0 */
    double timelimit(double deadline) const;

    /** the address may be connected to: not on the blacklist, or also on the whitelist */
    bool allowed(const DNS::Ip &address, uint16_t port) const;

    /**
     *  A connection for a request: a failure report when the address is
     *  refused or the connection cannot be made, a placeholder when the total
     *  limit is reached, the new connection otherwise. Never calls the
     *  handler from inside. The connection's deadline is the given loop
     *  time, or (0) the current time limit from when it is made.
     */
    Operation *start(const Dns::Hostname &host, const DNS::Ip &address, uint16_t port, bool https, double deadline,
                     Handler *handler);

    /** makes a connection with the current settings; throws when the socket cannot start */
    HttpConnection *make(const Dns::Hostname &host, const DNS::Ip &address, uint16_t port, bool https, double timelimit,
                         Handler *handler);

    /** upgrades waiting placeholders while the total limit allows */
    void proceed();

public:
    Base(const Base &) = delete;
    Base &operator=(const Base &) = delete;

    /** a connection made here is being destroyed: its slot is free */
    virtual void remove(HttpConnection *connection);

    /** placeholders waiting for a slot */
    size_t delayed() const { return _delayed.size(); }

    /** connections that exist, counted against the total limit */
    size_t live() const { return _connections.size(); }
};

}
