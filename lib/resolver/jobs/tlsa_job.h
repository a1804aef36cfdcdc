#pragma once
#include <cstdint>
#include <string>

#include "resolver/jobs/idle_report.h"
#include "resolver/jobs/pending.h"

namespace Zorvane::Dns {

/**
 *  The TLSA records of a service: reports them (authenticated() tells
 *  whether the answer carried the AD bit) or an error to the (name, port,
 *  protocol) forms, always with the name, port and protocol that were
 *  given, not the query name.
 */
class TlsaJob : public Pending
{
private:
    Dns::Handler *_handler;
    std::string _name;
    uint16_t _port;
    std::string _protocol;

public:
    TlsaJob(Resolver *resolver, Dns::Handler *handler, const char *name, uint16_t port, const char *protocol)
        : Pending(resolver), _handler(handler), _name(name), _port(port), _protocol(protocol)
    {}

    /** "_" port "._" protocol "." name */
    std::string query() const;

    void onResolved(const DNS::Operation *operation, const DNS::Response &response) override;
    void onFailure(const DNS::Operation *operation, int rcode) override;
    void onTimeout(const DNS::Operation *operation) override;
};

/** "invalid domain name" (kind 7) through the (name, port, protocol, Exception) form */
class TlsaSyntaxError : public IdleReport
{
private:
    std::string _name;
    uint16_t _port;
    std::string _protocol;
    Dns::Handler *_handler;

    void report() override;

public:
    TlsaSyntaxError(Event::Loop *loop, const char *name, uint16_t port, const char *protocol, Dns::Handler *handler)
        : IdleReport(loop), _name(name ? name : ""), _port(port), _protocol(protocol ? protocol : ""), _handler(handler)
    {}
};

}
