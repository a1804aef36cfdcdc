/*
 * Keeps a server's plain and TLS listeners, opens a Connection for each accepted client and counts
 * the open ones in `_open`. Once `_open` reaches `_maximum`, every listener is detached.
 * `decrement` may run on another thread, so the listeners are re-armed only through `_wakeup` on
 * the loop's thread. When TLS listeners exist, plain connections get the server itself as handler,
 * and it answers each request with a 301 to the secure port.
 */
#include "httpd/server.h"
#include "httpd/connection.h"
#include "httpd/features.h"
#include "httpd/header.h"
#include "httpd/secure_location.h"
#include "httpd/timestamp.h"
#include "network/net_address.h"
#include "network/tcp_socket.h"
#include <algorithm>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>

namespace Zorvane::Httpd {

namespace {

constexpr uint16_t httpsPort = 443;
constexpr uint16_t httpPort = 80;

}

// A `maxconnections` of zero or below becomes a `_maximum` of 0, which means no limit.
Server::Server(Event::Loop *loop, OpenSSL::SslContext *context, Httpd::Handler *handler, int maxconnections)
    : _loop(loop), _context(context), _handler(handler),
      _maximum(maxconnections > 0 ? static_cast<uint64_t>(maxconnections) : 0), _wakeup(loop, this)
{
    // an idle server must not keep the loop running
    ev_unref(loop->loop());
}

Server::~Server()
{
    close();
    // Gives back the reference the constructor took from the loop.
    ev_ref(_loop->loop());
    _wakeup.stop();
}

bool Server::listen(const Dns::IpAddress &address, uint16_t port, bool secure)
{
    // A secure listener needs the SSL context its connections will use.
    if (secure && _context == nullptr) return false;
    auto *socket = new Network::TcpSocket(_loop, this);
    if (!socket->listen(address, port, false)) {
        delete socket;
        return false;
    }
    (secure ? _tls : _plain).push_back(socket);
    // a limit reached before this listener came stays in force
    if (_maximum != 0 && _open.load() >= _maximum) socket->detach();
    return true;
}

void Server::close()
{
    for (auto *socket : _plain) delete socket;
    for (auto *socket : _tls) delete socket;
    _plain.clear();
    _tls.clear();
}

uint16_t Server::port(bool secure) const
{
    const auto &list = secure ? _tls : _plain;
    // Returns the first listener on the standard port, or else the last one whose address could be
    // read. For example, TLS listeners on 8443 and 443 give 443, while 8443 alone gives 8443.
    uint16_t preferred = secure ? httpsPort : httpPort, last = 0;
    for (auto *socket : list) {
        try {
            // A listener whose address cannot be read gives 0 unless a later one succeeds.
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
    try {
        new Connection(this, listener->loop(), listener, tls ? _context : nullptr, handler);
    } catch (const std::runtime_error &) {
        // reported to the handler where there was something to report
        return;
    }
    // The count is raised only for a Connection that was built. With `_maximum` 2, the second
    // connection makes `count` 2 and all listeners are detached.
    uint64_t count = ++_open;
    if (_maximum != 0 && count >= _maximum) accepting(false);
}

void Server::decrement()
{
    // `fetch_sub` returns the count before the decrement, so only the step from the limit down (2
    // to 1 when the limit is 2) wakes the loop.
    uint64_t before = _open.fetch_sub(1);
    // the listeners were detached at the limit: re-arming them belongs to the loop's thread
    if (_maximum != 0 && before == _maximum) _wakeup.synchronize();
}

void Server::onSynchronize()
{
    // Connections opened since the wake-up may have reached the limit again.
    if (_maximum != 0 && _open.load() >= _maximum) return;
    accepting(true);
}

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
    SecureLocation location;
    const char *colon = strchr(host, ':');
    // The port the client named is dropped, because the secure listener's own port replaces it.
    location.append(host, colon ? static_cast<size_t>(colon - host) : strlen(host));
    uint16_t secure = port(true);
    // The port is written only when it is not 443.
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
    // This handler takes no request body.
    return nullptr;
}

Endpoint *Server::onConnect(Connection *connection, const Header &header)
{
    (void)connection;
    (void)header;
    // Upgrades get no endpoint from this handler.
    return nullptr;
}

}
