/*
 * Runs an AMQP connection over one blocking TCP socket. The constructor resolves the address and
 * connects, then creates the connection, whose outgoing bytes onData writes straight to the
 * socket. run polls the socket in slices and feeds what arrives to the connection's parser,
 * keeping unparsed bytes for the next read, until the caller's condition holds or the time limit
 * passes.
 */
#include "support/rigs/amqp_pump.h"

#include <stdexcept>

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "amqp/fields/byte_buffer.h"
#include "amqp/transport/address.h"
#include "support/services/broker.h"

namespace Support {

namespace {

constexpr size_t readSize = 65536;
// This is the poll timeout in milliseconds, and it bounds how long run goes without rechecking
// done() and the deadline.
constexpr int pollSlice = 100;

int connectTo(const AMQP::Address &address)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    std::string port = std::to_string(address.port());
    if (getaddrinfo(address.hostname().c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr)
        throw std::runtime_error("cannot resolve the test broker");
    int fd = socket(found->ai_family, SOCK_STREAM, 0);
    int result = fd < 0 ? -1 : ::connect(fd, found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    if (result != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot connect to the test broker");
    }
    return fd;
}

}

AmqpPump::AmqpPump() : AmqpPump(brokerAddress()) {}

AmqpPump::AmqpPump(const std::string &text)
{
    AMQP::Address address(text);
    _socket = connectTo(address);
    _connection = std::make_unique<AMQP::Connection>(this, address.login(), address.vhost());
}

AmqpPump::~AmqpPump()
{
    // The connection goes before the socket it may still write to.
    _connection.reset();
    if (_socket >= 0) ::close(_socket);
}

void AmqpPump::onData(AMQP::Connection *, const char *buffer, size_t size)
{
    while (size > 0 && _socket >= 0) {
        ssize_t written = ::send(_socket, buffer, size, MSG_NOSIGNAL);
        // A failed or zero-byte send ends this write, leaving the rest of the buffer unsent.
        if (written <= 0) return;
        buffer += written;
        size -= static_cast<size_t>(written);
    }
}

bool AmqpPump::run(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    char chunk[readSize];
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pollfd watch{_socket, POLLIN, 0};
        if (::poll(&watch, 1, pollSlice) <= 0) continue;
        ssize_t got = ::recv(_socket, chunk, sizeof chunk, 0);
        if (got <= 0) {
            if (_connection) _connection->fail("connection lost");
            // After reporting the lost connection, run returns whether done() holds now.
            return done();
        }
        _received.append(chunk, static_cast<size_t>(got));
        AMQP::ByteBuffer buffer(_received.data(), _received.size());
        size_t consumed = _connection->parse(buffer);
        // Bytes that parse left over, such as a partial frame, stay at the front of _received for
        // the next read.
        _received.erase(0, consumed);
    }
    return true;
}

}
