#include "httpd/server/server.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <system_error>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "httpd/http/features.h"
#include "httpd/http/header.h"
#include "httpd/http/timestamp.h"
#include "httpd/server/connection.h"
#include "httpd/server/secure_location.h"
#include "logging/log.h"
#include "network/net_address.h"
#include "network/tcp_socket.h"

namespace Zorvane::Httpd {

namespace {

constexpr uint16_t httpsPort = 443;
constexpr uint16_t httpPort = 80;

// the rest of the listeners after an accept failed: long enough not to spin, short enough to serve again soon
constexpr double acceptPause = 0.1;

// a refused client's request is read before the close, up to this many reads
constexpr int refuseReads = 4;

constexpr size_t longestPort = 5;
constexpr unsigned highestPort = 65535;

/** a port of decimal digits, 1 to 65535 */
bool validPort(const char *text, size_t length)
{
    if (length == 0 || length > longestPort) return false;
    unsigned value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + unsigned(text[i] - '0');
    }
    return value > 0 && value <= highestPort;
}

/** letters, digits, hyphens, dots and underscores: a DNS name or an IPv4 address */
bool validName(const char *text, size_t length)
{
    if (length == 0) return false;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!isalnum(c) && c != '-' && c != '.' && c != '_') return false;
    }
    return true;
}

/**
 *  The length of the host in a Host value "host[:port]", a bracketed IPv6
 *  address included ("[::1]:8080" gives 5); 0 when the value is no valid
 *  host with an optional port.
 */
size_t hostLength(const char *value)
{
    size_t total = strlen(value);
    size_t host;
    if (total > 0 && value[0] == '[') {
        const char *close = static_cast<const char *>(memchr(value, ']', total));
        if (close == nullptr) return 0;
        host = size_t(close - value) + 1;
        std::string address(value + 1, host - 2);
        in6_addr parsed;
        if (inet_pton(AF_INET6, address.c_str(), &parsed) != 1) return 0;
    } else {
        const char *colon = static_cast<const char *>(memchr(value, ':', total));
        host = colon ? size_t(colon - value) : total;
        if (!validName(value, host)) return 0;
    }
    if (host == total) return host;
    if (value[host] != ':' || !validPort(value + host + 1, total - host - 1)) return 0;
    return host;
}

}

Server::Server(Event::Loop *loop, OpenSSL::SslContext *context, Httpd::Handler *handler, int maxconnections)
    : _loop(loop), _context(context), _handler(handler),
      _maximum(maxconnections > 0 ? static_cast<uint64_t>(maxconnections) : 0), _wakeup(loop, this),
      _descriptionWaiters(loop), _pause(this, acceptPause)
{
    // the wake-up watcher alone must not keep the loop running: the listeners do (hold())
    ev_unref(loop->loop());
}

Server::~Server()
{
    close();
    ev_ref(_loop->loop());
    _wakeup.stop();
    _pause.stop();
}

bool Server::listen(const Dns::IpAddress &address, uint16_t port, bool secure)
{
    if (secure && _context == nullptr) return false;
    auto *socket = new Network::TcpSocket(_loop, this);
    if (!socket->listen(address, port, false)) {
        delete socket;
        return false;
    }
    (secure ? _tls : _plain).push_back(socket);
    // listeners resting after a failed accept rest together
    if (_paused.load()) socket->detach();
    hold(true);
    return true;
}

void Server::close()
{
    for (auto *socket : _plain) delete socket;
    for (auto *socket : _tls) delete socket;
    _plain.clear();
    _tls.clear();
    hold(false);
}

void Server::hold(bool on)
{
    // a resting listener's watcher is stopped: without this reference a
    // loop with nothing else on it would end, and the client that waits
    // for the listener with it
    if (on == _holding) return;
    _holding = on;
    on ? ev_ref(_loop->loop()) : ev_unref(_loop->loop());
}

uint16_t Server::port(bool secure) const
{
    const auto &list = secure ? _tls : _plain;
    uint16_t preferred = secure ? httpsPort : httpPort, last = 0;
    for (auto *socket : list) {
        try {
            last = Network::SocketAddress(socket).port();
        } catch (const std::runtime_error &) {
            last = 0;
            continue;
        }
        if (last == preferred) return last;
    }
    return last;
}

void Server::accepting(bool on)
{
    for (auto *socket : _plain) on ? socket->resume() : socket->detach();
    for (auto *socket : _tls) on ? socket->resume() : socket->detach();
}

void Server::onConnect(Network::TcpSocket *listener)
{
    bool tls = std::find(_tls.begin(), _tls.end(), listener) != _tls.end();
    // plain connections of a server that has TLS listeners are redirected
    Httpd::Handler *handler = !_tls.empty() && !tls ? static_cast<Httpd::Handler *>(this) : _handler;
    Connection *connection = nullptr;
    try {
        connection = new Connection(this, listener->loop(), listener, tls ? _context : nullptr, handler);
    } catch (const std::system_error &error) {
        // nothing was accepted: the waiting client would wake the loop again at once, for ever
        int code = error.code().value();
        if (code != EAGAIN && code != EWOULDBLOCK && code != EINTR) pause(strerror(code));
        return;
    } catch (const std::runtime_error &) {
        // reported to the handler where there was something to report
        return;
    }
    _failing = false;
    ++_open;
    // the client's address is known once it is accepted: its place is judged before the handler hears of it
    if (admit(connection)) connection->start();
}

bool Server::admit(Connection *connection)
{
    // an address beyond its bound is refused whatever room there is
    if (beyondBound(connection->place())) {
        connection->turnAway();
        return false;
    }
    if (_maximum == 0 || _open.load() <= _maximum) return true;
    const Places::Choice choice = _places.choose(&connection->place(), _loop->freshTime());
    if (choice.victim == nullptr) {
        // the client hears at once that there is no place
        connection->turnAway();
        return false;
    }
    choice.victim->reclaim(choice.byAddress ? Reclaimable::Manner::clean : Reclaimable::Manner::cut);
    return true;
}

void Server::turnAway(int fd)
{
    static constexpr char answer[] = "HTTP/1.1 503 Service Unavailable\r\ncontent-length: 0\r\n"
                                     "connection: close\r\ncache-control: no-cache, no-store, must-revalidate\r\n\r\n";
    char sink[4096];
    for (int i = 0; i<refuseReads && ::recv(fd, sink, sizeof(sink), MSG_DONTWAIT)> 0; ++i) {}
    (void)!::send(fd, answer, sizeof(answer) - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void Server::seat(Places::Seat &seat, const DNS::Ip &address, const Standing &standing)
{
    _places.seat(seat, address, standing);
}

bool Server::yieldStarting()
{
    // each such close keeps a descriptor until its client took its answers: no more of them than places
    if (_maximum != 0 && _yielding >= _maximum) return false;
    ++_yielding;
    return true;
}

void Server::decrement()
{
    _open.fetch_sub(1);
    // the listeners were detached after a failed accept (a descriptor may be
    // free now): re-arming them belongs to the loop's thread
    if (_paused.load()) _wakeup.synchronize();
}

void Server::onSynchronize() { resume(); }

void Server::pause(const char *text)
{
    if (!_failing && _log) _log->onMessage(1, std::string("not accepting connections for a while: ") + text);
    _failing = true;
    _paused = true;
    accepting(false);
    _pause.stop();
    _pause.delay(acceptPause);
    _pause.start(_loop->loop());
}

void Server::resume()
{
    _pause.stop();
    _paused = false;
    accepting(true);
}

void Server::onExpired() { resume(); }

bool Server::proxied(const DNS::Ip &address) const
{
    for (const auto &range : _proxies)
        if (range.contains(address)) return true;
    return false;
}

Collector *Server::onFetch(Connection *connection, const Header &header)
{
    Features features(header);
    const char *host = header.get("host");
    if (host == nullptr) {
        connection->close(features, 404, "");
        return nullptr;
    }
    size_t length = hostLength(host);
    if (length == 0) {
        // a value that is no host[:port] would otherwise end up in the Location of our answer
        connection->close(features, 400, "");
        return nullptr;
    }
    SecureLocation location;
    location.append(host, length);
    uint16_t secure = port(true);
    if (secure != httpsPort) location.append(":").append(std::to_string(secure));
    location.append(header.resource().data(), header.resource().size());

    Timestamp date(time(nullptr));
    connection->result(features, 301);
    connection->header("date", 4, date.text(), date.size());
    connection->header("connection", 10, "close", 5);
    connection->header("content-length", 14, "0", 1);
    connection->header("cache-control", 13, "no-cache", 8);
    connection->header("location", 8, location.data(), location.size());
    connection->buffer("\r\n", 2);
    connection->flush();
    connection->close();
    return nullptr;
}

Collector *Server::onHeader(Connection *connection, const Header &header)
{
    (void)connection;
    (void)header;
    return nullptr;
}

Endpoint *Server::onConnect(Connection *connection, const Header &header)
{
    (void)connection;
    (void)header;
    return nullptr;
}

}
