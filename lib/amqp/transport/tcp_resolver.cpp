#include "amqp/transport/tcp_resolver.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "amqp/channel/monitor.h"
#include "amqp/frames/copied_buffer.h"
#include "amqp/frames/protocol_header_frame.h"
#include "amqp/transport/address_info.h"
#include "amqp/transport/openssl.h"
#include "amqp/transport/ssl_handshake.h"
#include "amqp/transport/ssl_wrapper.h"
#include "amqp/transport/tcp_closed.h"
#include "amqp/transport/tcp_connected.h"
#include "amqp/transport/tcp_handler.h"
#include "amqp/transport/tcp_parent.h"

namespace AMQP {

namespace {

constexpr int millisecondsPerSecond = 1000;
constexpr const char *timedOut = "connection timed out";
constexpr const char *unanswered = "no answer from the broker";
constexpr const char *closedUnanswered = "connection closed before the broker answered";

void enable(int socket, int level, int option)
{
    int on = 1;
    setsockopt(socket, level, option, &on, sizeof on);
}

// Waits until the socket is ready for the events (POLLOUT: connected,
// POLLIN: something to read); 0 on time-out, -1 on failure. A negative
// time-out waits without limit; a long one is waited for in slices, since
// poll takes its milliseconds as an int.
int await(int socket, short events, int timeout)
{
    struct pollfd descriptor
    {
        socket, events, 0
    };
    int64_t remaining = int64_t{timeout} * millisecondsPerSecond;
    while (true) {
        int slice = timeout < 0 ? -1 : static_cast<int>(std::min<int64_t>(remaining, std::numeric_limits<int>::max()));
        int result = poll(&descriptor, 1, slice);
        if (result < 0 && errno == EINTR) continue;
        if (result != 0 || remaining <= slice) return result;
        remaining -= slice;
    }
}

}

TcpResolver::TcpResolver(TcpParent *parent, std::string hostname, uint16_t port, bool secure, int timeout,
                         const ConnectionOrder &order, const SslVerification &verification)
    : TcpExtState(parent), _hostname(std::move(hostname)), _secure(secure), _port(port), _timeout(timeout),
      _order(order), _verification(verification)
{
    _parent->onIdle(this, _pipe.in(), readable);
    _thread = std::thread(&TcpResolver::run, this);
}

TcpResolver::~TcpResolver()
{
    _parent->onIdle(this, _pipe.in(), 0);
    join();
}

void TcpResolver::join()
{
    if (_thread.joinable()) _thread.join();
    _joined = true;
}

int TcpResolver::attempt(const ::addrinfo *entry, bool probe)
{
    if (probe && _secure) return greets(entry) ? connect(entry) : -1;
    int fd = connect(entry);
    if (fd < 0 || !probe) return fd;
    if (answers(fd)) {
        _probed = true;
        return fd;
    }
    ::close(fd);
    return -1;
}

bool TcpResolver::answers(int fd)
{
    // the connection's own first bytes, which it then need not send again:
    // a broker speaks only once it has them
    CopiedBuffer header{ProtocolHeaderFrame()};
    if (::send(fd, header.data(), header.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(header.size())) {
        _failure = std::strerror(errno);
        return false;
    }
    return heard(fd);
}

bool TcpResolver::greets(const ::addrinfo *entry)
{
    // the handshake itself must run on the loop, after the handler's
    // onSecuring: the probe is a connection of its own, dropped once the
    // broker answered its hello (SSL_free sends nothing)
    int fd = connect(entry);
    if (fd < 0) return false;
    bool answered = false;
    try {
        SslWrapper ssl(*_context);
        OpenSSL::SSL_set_connect_state(ssl);
        if (OpenSSL::SSL_set_fd(ssl, fd) == 0) throw std::runtime_error("failed to attach ssl to the socket");
        // sends the hello, then wants to read: the answer is waited for below
        OpenSSL::SSL_do_handshake(ssl);
        answered = heard(fd);
    } catch (const std::exception &error) {
        _failure = error.what();
    }
    ::close(fd);
    return answered;
}

bool TcpResolver::heard(int fd)
{
    int result = await(fd, POLLIN, _timeout);
    char byte;
    // left unread: the connected state reads the answer
    ssize_t peeked = result > 0 ? ::recv(fd, &byte, 1, MSG_PEEK) : -1;
    if (peeked > 0) return true;
    if (result == 0) _failure = unanswered;
    else if (peeked == 0) _failure = closedUnanswered;
    else _failure = std::strerror(errno);
    return false;
}

int TcpResolver::connect(const ::addrinfo *entry)
{
    int fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
    if (fd < 0) {
        _failure = std::strerror(errno);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    enable(fd, SOL_SOCKET, SO_KEEPALIVE);
    if (::connect(fd, entry->ai_addr, entry->ai_addrlen) == 0) return fd;

    int result = await(fd, POLLOUT, _timeout);
    if (result == 0) _failure = timedOut;
    else if (result < 0) _failure = std::strerror(errno);
    else {
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        if (error == 0) return fd;
        _failure = std::strerror(error);
    }
    ::close(fd);
    return -1;
}

void TcpResolver::run()
{
    int connected = -1;
    try {
        // every OpenSSL function is bound before a socket is opened, so
        // that no call on the loop thread meets one that is missing
        if (_secure && !OpenSSL::valid()) throw std::runtime_error(noTls);
        const char *missing = _secure ? OpenSSL::missing() : nullptr;
        if (missing != nullptr) throw std::runtime_error(missingFunction + std::string(missing));
        if (_secure) {
            try {
                _context = SslHandshake::prepare(_verification);
            } catch (const std::exception &) {
                _contextFailure = std::current_exception();
            }
        }
        AddressInfo addresses(_hostname.c_str(), _port, _order);
        // a node that accepts but never answers (a frozen one: its kernel
        // still accepts) must not hold the start while another may answer;
        // the last address is left to the readiness limit, as a slow broker
        // is better than none. Without a context a secure start fails anyway.
        bool probing = _timeout > 0 && (!_secure || _context);
        for (size_t i = 0; i < addresses.size() && connected < 0; ++i)
            connected = attempt(addresses[i], probing && i + 1 < addresses.size());
        if (connected >= 0) enable(connected, IPPROTO_TCP, TCP_NODELAY);
    } catch (const std::exception &error) {
        _failure = error.what();
    }
    _socket = connected;
    _pipe.notify();
}

TcpState *TcpResolver::fail(const Monitor &monitor, const char *message)
{
    // the handler may destroy this state while it reads the text
    const std::string text(message);
    TcpParent *parent = _parent;
    parent->onError(this, text.c_str(), false);
    return monitor.valid() ? new TcpClosed(parent) : nullptr;
}

TcpState *TcpResolver::process(const Monitor &monitor, int descriptor, int flags)
{
    if (descriptor != _pipe.in() || !(flags & readable)) return this;
    join();
    if (_socket < 0) return fail(monitor, _failure.empty() ? "no address to connect to" : _failure.c_str());
    try {
        _parent->onConnected(this);
        if (!monitor.valid()) return nullptr;
        if (_secure) return secure(monitor);
        // the protocol header went out with the probe: the connection's first bytes
        if (_probed) _buffer.shrink(ProtocolHeaderFrame::size);
        return new TcpConnected(this, std::move(_buffer));
    } catch (const std::exception &error) {
        // the handler has not heard of a loss: the socket goes silently
        discard();
        return fail(monitor, error.what());
    }
}

TcpState *TcpResolver::secure(const Monitor &monitor)
{
    TcpParent *parent = _parent;
    if (_contextFailure) std::rethrow_exception(_contextFailure);
    std::unique_ptr<SslHandshake> next(
        new SslHandshake(this, _hostname, std::move(_buffer), std::move(_context), _verification));
    bool accepted = parent->onSecuring(next.get(), next->ssl());
    // the handshake state holds no socket yet: dropping it reports nothing
    if (!monitor.valid()) return nullptr;
    if (!accepted) throw std::runtime_error(refusedSecuring);
    next->start(this);
    return next.release();
}

}
