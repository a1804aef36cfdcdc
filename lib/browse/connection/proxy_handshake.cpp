/*
 * Runs the proxy handshake of one connection and turns its outcome into the handler's two calls.
 * execute picks an HTTP CONNECT or a SOCKS5 handshake by the proxy's kind and keeps it in
 * _running. That handshake calls back through the private handler bases, and each callback
 * forwards to the connection's handler; on failure it passes a text from the failure function for
 * that handshake kind. The failure functions read only the handshake's state, so they are static
 * and test the earliest stage first.
 */
#include "browse/connection/proxy_handshake.h"

#include <array>
#include <cstring>
#include <exception>

#include "network/tcp_socket.h"

namespace Zorvane::Browse {

namespace {

// The method a SOCKS5 server selects when none of those the client offered suits it.
constexpr int noAcceptableMethod = 255;
constexpr uint8_t socksVersion = 5;

/** the reply codes of RFC 1928, by their value */
constexpr std::array<const char *, 9> socksReplies = {
    "succeeded",
    "general SOCKS server failure",
    "connection not allowed by ruleset",
    "Network unreachable",
    "Host unreachable",
    "Connection refused",
    "TTL expired",
    "Command not supported",
    "Address type not supported",
};

// the shortest reply that holds a status line: "HTTP/1.x NNN" and its line end
constexpr size_t shortestReply = 16;
constexpr char replyPrefix[] = "HTTP/1.";

}

ProxyHandshake::ProxyHandshake(const DNS::Ip &target, uint16_t port, const Proxy &proxy, Handler *handler)
    : _target(target), _port(port), _proxy(proxy), _handler(handler)
{}

ProxyHandshake::~ProxyHandshake() = default;

bool ProxyHandshake::execute(Network::TcpSocket *socket)
{
    // Any standard exception thrown while constructing the handshake becomes false, and _running
    // then stays empty.
    try {
        if (_proxy.http())
            _running = std::make_unique<Network::HttpProxyHandshake>(socket, _target, _port,
                                                                     static_cast<Network::HttpProxyHandler *>(this));
        else
            _running = std::make_unique<Network::SocksHandshake>(socket, _target, _port,
                                                                 static_cast<Network::SocksHandler *>(this));
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// Checks run from the earliest stage: a message from the handshake itself, no method answer
// (negative), a refused method, a reply not fully read, then the reply code. Example: code 5 gives
// "Connection refused", and code 12 lies past the nine known codes and gives "unassigned".
const char *ProxyHandshake::failure(const Network::SocksHandshake &handshake)
{
    if (handshake.message() != nullptr) return handshake.message();
    if (handshake.method() < 0) return "no authentication response received";
    if (handshake.method() == noAcceptableMethod) return "authentication unacceptable";
    if (!handshake.complete()) return "incomplete proxy reply";
    const Network::SocksReply &reply = handshake.reply();
    if (reply.code() >= socksReplies.size()) return "unassigned";
    if (reply.code() != 0) return socksReplies[reply.code()];
    // a success code in a reply of another version is no success
    if (reply.version() != socksVersion) return "unknown SOCKS reply version";
    // A reply with code 0 and version 5 falls through to the generic text.
    return "incomplete proxy reply";
}

const char *ProxyHandshake::failure(const Network::HttpProxyHandshake &handshake)
{
    if (handshake.message() != nullptr) return handshake.message();
    if (!handshake.complete()) return "incomplete reply received from server";
    const std::string &text = handshake.reply().text();
    // A reply shorter than a status line, or one not starting with "HTTP/1.", counts as invalid; a
    // well-formed one gets the generic text.
    if (text.size() < shortestReply || text.compare(0, sizeof replyPrefix - 1, replyPrefix) != 0)
        return "invalid reply received from server";
    return "request failed";
}

void ProxyHandshake::onCompleted(Network::SocksHandshake *handshake, const Network::SocksReply &reply)
{
    (void)handshake;
    (void)reply;
    // Only completion is passed on. The connection may delete this object inside the call, so
    // nothing follows it.
    _handler->onCompleted(this);
}

void ProxyHandshake::onFailed(Network::SocksHandshake *handshake) { _handler->onFailed(this, failure(*handshake)); }

void ProxyHandshake::onCompleted(Network::HttpProxyHandshake *handshake, const Network::HttpProxyReply &reply)
{
    (void)handshake;
    (void)reply;
    _handler->onCompleted(this);
}

void ProxyHandshake::onFailed(Network::HttpProxyHandshake *handshake) { _handler->onFailed(this, failure(*handshake)); }

}
