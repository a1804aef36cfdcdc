#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "amqp/channel/connection_impl.h"
#include "amqp/transport/login.h"

namespace AMQP {

class Buffer;
class ConnectionHandler;

// One AMQP connection, driven by a transport: the transport writes what the
// handler's onData hands it, feeds received bytes to parse, and ends with
// close() or fail(). Owned by the transport; owns its state machine. The
// handler is not owned and must outlive the connection. Destroying it fails
// the channels still open with "connection closed", so every pending result
// reports before it is gone.
class Connection
{
public:
    // Sends the protocol header: onData is called before the constructor returns.
    Connection(ConnectionHandler *handler, const Login &login, const std::string &vhost);
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    virtual ~Connection() = default;

    size_t parse(const Buffer &buffer) { return _implementation.parse(buffer); }
    // Parses until the deadline; see ConnectionImpl::parse.
    size_t parse(const Buffer &buffer, ConnectionImpl::Clock::time_point deadline)
    {
        return _implementation.parse(buffer, deadline);
    }
    bool interrupted() const { return _implementation.interrupted(); }
    uint32_t expected() const { return _implementation.expected(); }
    uint32_t maxFrame() const { return _implementation.maxFrame(); }
    bool usable() const { return _implementation.usable(); }
    bool heartbeat() { return _implementation.heartbeat(); }
    bool close() { return _implementation.close(); }
    bool fail(const char *message) { return _implementation.fail(message); }

    ConnectionImpl *implementation() { return &_implementation; }
    const ConnectionImpl *implementation() const { return &_implementation; }

private:
    ConnectionImpl _implementation;
};

}
