#include "support/services/throttled_relay.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Support {

namespace {

// how long a thread waits for its socket before it looks whether the relay closes
constexpr int lookMs = 100;

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// whether the socket has something to read (or ended) within a look
bool readable(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, lookMs) > 0;
}

// the whole piece to the socket; false once it failed
bool sendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

}

ThrottledRelay::ThrottledRelay(uint16_t serverPort, size_t bytesPerSecond) : _rate(bytesPerSecond)
{
    _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (_listener < 0) throw std::runtime_error("relay: no socket");
    // inherited by the accepted socket: what is not passed on waits with the client, not here
    int size = static_cast<int>(window);
    ::setsockopt(_listener, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof(address);
    if (::bind(_listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        ::listen(_listener, 1) != 0 || ::getsockname(_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(_listener);
        throw std::runtime_error("relay: cannot listen");
    }
    _port = ntohs(address.sin_port);
    _upstream = std::thread(&ThrottledRelay::up, this, serverPort);
}

ThrottledRelay::~ThrottledRelay() { close(); }

void ThrottledRelay::close()
{
    std::lock_guard<std::mutex> guard(_closeLock);
    if (_closing.exchange(true)) return;
    // wakes a thread that waits in a send
    for (int fd : {_client.load(), _server.load()})
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    _upstream.join();
    if (_downstream.joinable()) _downstream.join();
    for (int fd : {_client.load(), _server.load(), _listener})
        if (fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
}

void ThrottledRelay::up(uint16_t serverPort)
{
    while (!_closing && !readable(_listener)) {}
    if (_closing) return;
    _client = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(serverPort);
    if (_client < 0 || server < 0 || ::connect(server, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        if (server >= 0) ::close(server);
        return;
    }
    _server = server;
    _downstream = std::thread(&ThrottledRelay::down, this);
    // what may pass now: a tenth of a second's worth at most, so that a quiet while saves up no burst
    const double most = static_cast<double>(_rate) / 10;
    double allowed = 0;
    auto last = std::chrono::steady_clock::now();
    char buffer[window];
    while (!_closing) {
        const auto now = std::chrono::steady_clock::now();
        allowed =
            std::min(most, allowed + std::chrono::duration<double>(now - last).count() * static_cast<double>(_rate));
        last = now;
        if (_held || allowed < 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (!readable(_client)) continue;
        ssize_t got = ::recv(_client, buffer, std::min(sizeof(buffer), static_cast<size_t>(allowed)), 0);
        // the client went: so does its connection to the server
        if (got <= 0 || !sendAll(_server, buffer, static_cast<size_t>(got))) break;
        _passed += static_cast<size_t>(got);
        allowed -= static_cast<double>(got);
    }
    ::shutdown(_server, SHUT_RDWR);
}

void ThrottledRelay::down()
{
    char buffer[window];
    while (!_closing) {
        if (!readable(_server)) continue;
        ssize_t got = ::recv(_server, buffer, sizeof(buffer), 0);
        if (got <= 0 || !sendAll(_client, buffer, static_cast<size_t>(got))) break;
    }
    ::shutdown(_client, SHUT_RDWR);
}

}
