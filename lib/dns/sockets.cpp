/*
 * Holds one UDP socket per nameserver and shared TCP connections, and relays every socket's
 * readiness to its own handler. The core's cycle calls deliver, which runs the UDP sockets first
 * and then the TCP connections under one shared budget of ended lookups.
 */
#include "dns/sockets.h"

#include <algorithm>
#include <stdexcept>

namespace DNS {

Sockets::Sockets(Loop *loop, Handler *handler) : _loop(loop), _handler(handler) {}

void Sockets::onActive(Socket *socket)
{
    (void)socket;
    _handler->onActive(this);
}

void Sockets::onUnused(Tcp *connection)
{
    auto found =
        std::find_if(_tcp.begin(), _tcp.end(), [connection](const auto &tcp) { return tcp.get() == connection; });
    // Erasing the shared pointer held here may destroy the connection at once.
    if (found != _tcp.end()) _tcp.erase(found);
}

Udp *Sockets::datagram(const Ip &server, const Query &query)
{
    for (auto &udp : _udp)
        if (udp.server() == server) return udp.send(query);
    // The new socket gets the buffer size set earlier, just as existing ones get it from
    // buffersize.
    _udp.emplace_back(_loop, self(), server);
    _udp.back().buffersize(_buffersize);
    return _udp.back().send(query);
}

Connecting *Sockets::connect(const Ip &server, Connector *connector)
{
    for (auto &tcp : _tcp) {
        if (tcp->ip() != server) continue;
        // A connection to the server that returns no subscription is passed over for the next one,
        // and a new connection is opened when none accepts.
        if (Connecting *connecting = tcp->subscribe(connector)) return connecting;
    }
    try {
        _tcp.push_back(std::make_shared<Tcp>(_loop, server, self()));
    } catch (const std::runtime_error &) {
        // A connection that cannot be created is reported as null, which RemoteLookup::reconnect
        // treats as no TCP to be had.
        return nullptr;
    }
    return _tcp.back()->subscribe(connector);
}

size_t Sockets::deliver(size_t max)
{
    Watcher watcher(this);
    size_t ended = 0;
    for (auto &udp : _udp) {
        if (ended >= max) return ended;
        ended += udp.process(max - ended);
        // Stops when delivery destroyed this set, since _udp would no longer exist.
        if (!watcher.valid()) return ended;
    }
    // a connection given up meanwhile is destroyed at once; the snapshot is
    // only walked for those still held, so nothing outlives this set or its loop
    std::vector<Tcp *> connections;
    connections.reserve(_tcp.size());
    for (auto &tcp : _tcp) connections.push_back(tcp.get());
    for (Tcp *tcp : connections) {
        if (ended >= max) break;
        // A connection erased by onUnused during an earlier delivery is skipped, so its pointer is
        // never used after it is gone.
        bool held = std::any_of(_tcp.begin(), _tcp.end(), [tcp](const auto &open) { return open.get() == tcp; });
        if (held) ended += tcp->process(max - ended);
        if (!watcher.valid()) break;
    }
    return ended;
}

bool Sockets::active() const
{
    for (const auto &udp : _udp)
        if (udp.active()) return true;
    for (const auto &tcp : _tcp)
        if (tcp->active()) return true;
    return false;
}

void Sockets::buffersize(size_t bytes)
{
    _buffersize = bytes;
    for (auto &udp : _udp) udp.buffersize(bytes);
}

}
