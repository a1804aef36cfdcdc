/*
 * Owns one TCP descriptor and the watcher that drives it, and swaps watchers as the socket goes
 * from connecting to connected and maybe TLS, or to listening. Public calls check the state and
 * forward to the watcher. Watchers call the report methods from the loop, and each report updates
 * the socket first and calls the handler last. disconnect() is the one place the descriptor is
 * closed and the socket made idle.
 */
#include "network/tcp_socket.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "network/ssl_context.h"
#include "network/system_error.h"
#include "network/tcp_active_watcher.h"
#include "network/tcp_connect_watcher.h"
#include "network/tcp_listen_watcher.h"
#include "network/tcp_ssl_watcher.h"
#include "openssl/connection.h"
#include "openssl/functions.h"
#include "resolver/names/hostname.h"

namespace Zorvane::Network {

namespace {

constexpr int backlog = SOMAXCONN > 511 ? SOMAXCONN : 511;

// a connect whose local address is taken meanwhile is tried again, but not
// forever: a machine out of local ports would otherwise spin here
constexpr int connectAttempts = 16;

const DNS::Ip &anyAddress(int version)
{
    static const DNS::Ip any4("0.0.0.0"), any6("::");
    return version == 6 ? any6 : any4;
}

/** the socket address of an IP and a port; returns its length */
socklen_t socketAddress(const DNS::Ip &ip, uint16_t port, sockaddr_storage &storage)
{
    // Zeroing first leaves the unset fields, such as flow info, scope id or padding, at zero.
    memset(&storage, 0, sizeof(storage));
    if (ip.version() == 6) {
        auto *address = reinterpret_cast<sockaddr_in6 *>(&storage);
        address->sin6_family = AF_INET6;
        address->sin6_port = htons(port);
        address->sin6_addr = *ip.v6();
        return sizeof(sockaddr_in6);
    }
    auto *address = reinterpret_cast<sockaddr_in *>(&storage);
    address->sin_family = AF_INET;
    address->sin_port = htons(port);
    address->sin_addr = *ip.v4();
    return sizeof(sockaddr_in);
}

// TLS versions: whatever the context allows, nothing older than TLS 1.0
constexpr int ctrlSetMinProtoVersion = 123;
constexpr int ctrlGetMinProtoVersion = 130;
constexpr long tls1Version = 0x0301;

// True when no byte has the high bit set; an empty text is ASCII too.
bool ascii(const char *text)
{
    for (; *text; ++text)
        if (static_cast<unsigned char>(*text) >= 0x80) return false;
    return true;
}

/** the ASCII form of a host name for TLS (a null host stays empty); false when it has none */
bool asciiName(const char *host, std::string &name)
{
    if (!host) return true;
    if (ascii(host)) {
        name = host;
        return true;
    }
    // A name the converter rejects throws, which fails the TLS start; a name with no ASCII form
    // leaves the name empty but still succeeds.
    try {
        Dns::Hostname hostname(host, false);
        if (hostname.ascii()) name = hostname.ascii();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

}

// Accepts at once from the listening socket; without a loop the active watcher is made but not
// started, and a failed accept throws with accept4's errno.
TcpSocket::TcpSocket(TcpSocket *listening, TcpHandler *handler) : _handler(handler)
{
    if (!acceptFrom(*listening, nullptr)) throwSystemError();
}

TcpSocket::TcpSocket(Event::Loop *loop, TcpSocket *listening, TcpHandler *handler) : _handler(handler), _loop(loop)
{
    if (!acceptFrom(*listening, loop)) throwSystemError();
}

// The watcher is pointed at the new object so its reports reach it, and the handler, if any,
// learns the new address; the source keeps its handler and loop but no descriptor.
TcpSocket::TcpSocket(TcpSocket &&other)
    : _fd(other._fd), _state(other._state), _handler(other._handler), _loop(other._loop), _watcher(other._watcher)
{
    other._fd = -1;
    other._state = stateIdle;
    other._watcher = nullptr;
    if (_watcher) _watcher->socket(this);
    if (_handler) _handler->onMoved(&other, this);
}

TcpSocket &TcpSocket::operator=(TcpSocket &&other)
{
    // Unlike the move constructor, this does not tell the handler of the move.
    if (&other == this) return *this;
    // what this socket held would otherwise leak
    disconnect();
    _fd = other._fd;
    _state = other._state;
    _handler = other._handler;
    _loop = other._loop;
    _watcher = other._watcher;
    other._fd = -1;
    other._state = stateIdle;
    other._watcher = nullptr;
    if (_watcher) _watcher->socket(this);
    return *this;
}

TcpSocket::~TcpSocket() { disconnect(); }

bool TcpSocket::createSocket(int family)
{
    // Family 0 or an open descriptor refuses; 6 makes an IPv6 socket, anything else IPv4. A
    // failing keep-alive option is not an error.
    if (family == 0 || _fd >= 0) return false;
    _fd = ::socket(family == 6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (_fd < 0) return false;
    int on = 1;
    setsockopt(_fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
    return true;
}

bool TcpSocket::createConnection(const DNS::Ip &ip, uint16_t port, double timeout, int &error)
{
    sockaddr_storage storage;
    socklen_t length = socketAddress(ip, port, storage);
    // A non-blocking connect normally yields EINPROGRESS; any other error leaves no watcher and
    // hands the code back. On immediate success the timer gets 0 seconds, so it reports success if
    // the writable event has not.
    int result = ::connect(_fd, reinterpret_cast<sockaddr *>(&storage), length);
    if (result != 0 && errno != EINPROGRESS) {
        error = errno;
        return false;
    }
    // a connect that succeeded at once is still reported from the loop
    install(new TcpConnectWatcher(_loop, this, result == 0 ? 0. : timeout));
    return true;
}

void TcpSocket::install(TcpWatcher *watcher)
{
    // The new watcher is built before the old one is deleted, so reportSuccess can hand over the
    // connect watcher's queued output; there the old watcher is the caller, which does nothing
    // after the report returns.
    TcpWatcher *old = _watcher;
    // a half-close stays one when TLS takes over the socket: a close notification after a whole request
    // still gets the answer owed
    if (old != nullptr && old->halfOpened()) watcher->halfOpen(true);
    _watcher = watcher;
    delete old;
}

bool TcpSocket::acceptFrom(const TcpSocket &listening, Event::Loop *loop)
{
    // The peer address is not asked for; accept4's errno is what a constructor throws.
    int fd = accept4(listening._fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return false;
    _fd = fd;
    _state = stateConnected;
    _loop = loop;
    install(new TcpActiveWatcher(loop, this, nullptr));
    return true;
}

bool TcpSocket::connect(const DNS::Ip &ip, uint16_t port, double timeout)
{
    // True only means the connect started: success, failure or time-out reach the handler later. A
    // loop is needed because the connect watcher starts at once.
    if (_state != stateIdle || _fd >= 0 || _loop == nullptr) return false;
    for (int attempt = 0; attempt < connectAttempts; ++attempt) {
        if (!createSocket(ip.version())) return false;
        // The wildcard bind with port 0 takes a local port before connect; each attempt, up to 16,
        // makes a fresh socket when the local address proves taken.
        reusable(true, false);
        if (!bind(anyAddress(ip.version()), 0)) {
            disconnect();
            return false;
        }
        _state = stateConnecting;
        int error = 0;
        if (createConnection(ip, port, timeout, error)) return true;
        disconnect();
        if (error != EADDRINUSE && error != EADDRNOTAVAIL) return false;
    }
    return false;
}

bool TcpSocket::connect(const DNS::Ip &local, uint16_t localport, const DNS::Ip &remote, uint16_t port, double timeout)
{
    if (_state != stateIdle || _fd >= 0 || _loop == nullptr || local.version() != remote.version()) return false;
    for (int attempt = 0; attempt < connectAttempts; ++attempt) {
        if (!createSocket(local.version())) return false;
        reusable(true, false);
        if (!bind(local, localport)) {
            disconnect();
            return false;
        }
        _state = stateConnecting;
        int error = 0;
        if (createConnection(remote, port, timeout, error)) return true;
        disconnect();
        // Retried only when a fixed local port was named and it was taken or unavailable; with
        // port 0 the first failure ends it.
        if (localport == 0 || (error != EADDRINUSE && error != EADDRNOTAVAIL)) return false;
    }
    return false;
}

bool TcpSocket::connect(const DNS::Ip &local, const DNS::Ip &remote, uint16_t port, double timeout)
{
    return connect(local, 0, remote, port, timeout);
}

bool TcpSocket::listen(const DNS::Ip &ip, uint16_t port, bool reuseport)
{
    if (_state != stateIdle || _fd >= 0 || _loop == nullptr) return false;
    DNS::Ip address = ip;
    // Version 0 means any address: IPv4 is tried first, IPv6 when no IPv4 socket can be made.
    if (address.version() == 0) {
        if (createSocket(4)) address = anyAddress(4);
        else if (createSocket(6)) address = anyAddress(6);
        else return false;
    } else if (!createSocket(address.version())) return false;
    reusable(true, reuseport);
    _state = stateListening;
    // A failed bind or listen closes the descriptor and leaves the socket idle again.
    if (!bind(address, port) || ::listen(_fd, backlog) != 0) {
        disconnect();
        return false;
    }
    install(new TcpListenWatcher(_loop, this));
    return true;
}

bool TcpSocket::listen(uint16_t port, bool reuseport) { return listen(anyAddress(4), port, reuseport); }

bool TcpSocket::listen() { return listen(0, false); }

bool TcpSocket::accept(const TcpSocket &listening)
{
    // Uses the loop this socket already has; without one the accepted connection is not watched
    // until attach.
    if (_state != stateIdle || _fd >= 0) return false;
    return acceptFrom(listening, _loop);
}

bool TcpSocket::bind(const DNS::Ip &ip, uint16_t port)
{
    sockaddr_storage storage;
    socklen_t length = socketAddress(ip, port, storage);
    return ::bind(_fd, reinterpret_cast<sockaddr *>(&storage), length) == 0;
}

bool TcpSocket::reusable(bool reuseaddr, bool reuseport)
{
    // Both options are set, on or off as asked; true only if both calls succeed.
    int address = reuseaddr, port = reuseport;
    bool first = setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &address, sizeof(address)) == 0;
    bool second = setsockopt(_fd, SOL_SOCKET, SO_REUSEPORT, &port, sizeof(port)) == 0;
    return first && second;
}

bool TcpSocket::nodelay() const
{
    if (_fd < 0) return false;
    int value = 0;
    socklen_t length = sizeof(value);
    if (getsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &value, &length) != 0) return false;
    return value != 0;
}

void TcpSocket::setNodelay(bool on)
{
    if (_fd < 0) return;
    int value = on;
    setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value));
}

// Reading SO_ERROR also clears the pending error; when the query itself fails, errno is returned
// instead.
int TcpSocket::error() const
{
    int value = 0;
    socklen_t length = sizeof(value);
    if (getsockopt(_fd, SOL_SOCKET, SO_ERROR, &value, &length) != 0) return errno;
    return value;
}

bool TcpSocket::connected() const
{
    if (_state == stateConnected) return true;
    if (_state != stateConnecting) return false;
    // A connecting socket counts as connected once no error is pending and the peer address can be
    // read.
    if (error() != 0) return false;
    sockaddr_storage storage;
    socklen_t length = sizeof(storage);
    return getpeername(_fd, reinterpret_cast<sockaddr *>(&storage), &length) == 0;
}

void TcpSocket::blocking(bool on)
{
    int flags = fcntl(_fd, F_GETFL);
    if (flags < 0) throwSystemError();
    // Only a real change touches the flags; going blocking also flushes queued output with
    // blocking writes.
    if (on && (flags & O_NONBLOCK)) {
        fcntl(_fd, F_SETFL, flags & ~O_NONBLOCK);
        // what is queued goes out now, in blocking mode
        if (_watcher) _watcher->flush();
    } else if (!on && !(flags & O_NONBLOCK)) fcntl(_fd, F_SETFL, flags | O_NONBLOCK);
}

bool TcpSocket::flush() { return _watcher ? _watcher->flush() : false; }

bool TcpSocket::close()
{
    // An idle socket has nothing to close, and a listening one closes at once with no report;
    // otherwise the watcher closes and reports onClosed from the loop.
    switch (_state) {
    case stateIdle: return false;
    case stateListening: return disconnect();
    default: return _watcher ? _watcher->close() : false;
    }
}

bool TcpSocket::lingeringClose()
{
    // Only a connected socket can keep reading after its sending side shuts; any other state takes
    // the plain close.
    if (_state != stateConnected) return close();
    return _watcher ? _watcher->lingeringClose() : false;
}

bool TcpSocket::disconnect()
{
    // Always true; the watcher is deleted while the descriptor it watches is still open, and no
    // handler is told.
    if (_fd < 0) return true;
    delete _watcher;
    _watcher = nullptr;
    ::close(_fd);
    _fd = -1;
    _state = stateIdle;
    return true;
}

bool TcpSocket::cut()
{
    if (_fd < 0) return true;
    // no orphaned connection left retrying to send to a peer that does not read
    linger option{1, 0};
    // A zero linger time makes the close drop unsent data and reset the connection.
    setsockopt(_fd, SOL_SOCKET, SO_LINGER, &option, sizeof(option));
    return disconnect();
}

void TcpSocket::discard()
{
    if (_watcher) _watcher->discard();
}

void TcpSocket::halfOpen(bool allow)
{
    if (_watcher) _watcher->halfOpen(allow);
}

void TcpSocket::limit(double seconds)
{
    if (_watcher) _watcher->limit(seconds);
}

bool TcpSocket::detach() { return _watcher ? _watcher->detach() : false; }

bool TcpSocket::attach(Event::Loop *loop)
{
    // The loop is remembered even without a watcher, so a later connect or listen can use it.
    _loop = loop;
    return _watcher ? _watcher->attach(loop) : true;
}

// Restarts the watcher on the loop it last had, after a detach.
bool TcpSocket::resume() { return _watcher ? _watcher->attach(_loop) : false; }

size_t TcpSocket::write(const char *data, size_t size, bool buffer)
{
    return _watcher ? _watcher->write(data, size, buffer) : 0;
}

size_t TcpSocket::write(const iovec *iov, int count, bool buffer)
{
    if (count <= 0) return 0;
    return _watcher ? _watcher->write(iov, static_cast<size_t>(count), buffer) : 0;
}

size_t TcpSocket::buffer(const char *data, size_t size) { return _watcher ? _watcher->buffer(data, size) : 0; }

bool TcpSocket::wait() { return _watcher ? _watcher->wait() : false; }

size_t TcpSocket::queued() const { return _watcher ? _watcher->queued() : 0; }

void TcpSocket::report()
{
    if (_watcher) _watcher->report();
}

bool TcpSocket::unread(bool withInput) const
{
    if (_watcher != nullptr) return _watcher->unread(withInput);
    // a socket off the loop: only the kernel can tell
    char byte;
    return _fd >= 0 && ::recv(_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

bool TcpSocket::startTlsChecks(const OpenSSL::SslContext &context) const
{
    // TLS starts only on a connected socket whose watcher allows it (the active one when not
    // closing and nothing is queued) and with a usable context.
    return _state == stateConnected && _watcher && _watcher->tlsStartable() && context.context() != nullptr;
}

bool TcpSocket::startTls(const OpenSSL::SslContext &context, double timeout, const char *host)
{
    if (!startTlsChecks(context)) return false;
    // SNI carries the ASCII form of the name
    std::string name;
    if (!asciiName(host, name)) return false;
    // The maker runs before the inner call returns, so the references it captures stay valid; a
    // null host sends no name.
    return startTls(context, timeout, [&](int fd) {
        return std::make_unique<OpenSSL::Connection>(context, fd, host ? name.c_str() : nullptr);
    });
}

bool TcpSocket::startTls(const OpenSSL::SslContext &context, double timeout, const Dns::TlsaRecords &records,
                         const char *host, const char *domain)
{
    if (!startTlsChecks(context)) return false;
    std::string name, base;
    // The domain for the records defaults to the host; with neither, none is passed.
    if (!asciiName(host, name) || !asciiName(domain ? domain : host, base)) return false;
    return startTls(context, timeout, [&](int fd) {
        return std::make_unique<OpenSSL::Connection>(context, fd, records, host ? name.c_str() : nullptr,
                                                     domain || host ? base.c_str() : nullptr);
    });
}

bool TcpSocket::startTls(double timeout, const char *host) { return startTls(sslContext(), timeout, host); }

bool TcpSocket::startTls(const OpenSSL::SslContext &context, double timeout, const ConnectionMaker &make)
{
    if (!startTlsChecks(context)) return false;
    TcpSslWatcher *watcher;
    // A maker that throws or returns null, or a watcher that fails to build, leaves the old
    // watcher in place and returns false.
    try {
        std::unique_ptr<OpenSSL::Connection> connection = make(_fd);
        if (!connection) return false;
        SSL *ssl = connection->ssl();
        // never SSL 3.0 or older, whatever the context says
        if (OpenSSL::SSL_ctrl(ssl, ctrlGetMinProtoVersion, 0, nullptr) < tls1Version)
            OpenSSL::SSL_ctrl(ssl, ctrlSetMinProtoVersion, tls1Version, nullptr);
        watcher = new TcpSslWatcher(_loop, this, std::move(connection), timeout);
    } catch (const std::exception &) {
        return false;
    }
    install(watcher);
    return true;
}

bool TcpSocket::tlsStartable() const { return startTlsChecks(sslContext()); }

SSL *TcpSocket::ssl() const
{
    // Null unless the TLS watcher is installed.
    auto *watcher = dynamic_cast<TcpSslWatcher *>(_watcher);
    return watcher ? watcher->tls() : nullptr;
}

void TcpSocket::reportSuccess()
{
    // When the current watcher is the connect watcher, its queued output passes to the new one;
    // otherwise the new one starts empty.
    _state = stateConnected;
    auto *connecting = dynamic_cast<TcpConnectWatcher *>(_watcher);
    install(new TcpActiveWatcher(_loop, this, connecting));
    if (_handler) _handler->onConnected(this);
}

void TcpSocket::reportFailure()
{
    // The socket is idle before the handler runs, so the handler may connect again or destroy it.
    disconnect();
    if (_handler) _handler->onFailure(this);
}

void TcpSocket::reportTimeout()
{
    disconnect();
    if (_handler) _handler->onTimeout(this);
}

void TcpSocket::reportLost()
{
    disconnect();
    if (_handler) _handler->onLost(this);
}

void TcpSocket::reportClosed()
{
    disconnect();
    if (_handler) _handler->onClosed(this);
}

void TcpSocket::reportConnect()
{
    // Reports that change nothing in the socket only forward to the handler, when there is one.
    if (_handler) _handler->onConnect(this);
}

void TcpSocket::reportData(Buffer *buffer)
{
    if (_handler) _handler->onData(this, buffer);
}

void TcpSocket::reportEnded()
{
    if (_handler) _handler->onEnded(this);
}

void TcpSocket::reportWritable()
{
    if (_handler) _handler->onWritable(this);
}

void TcpSocket::reportSecured()
{
    if (_handler) _handler->onSecured(this);
}

}
