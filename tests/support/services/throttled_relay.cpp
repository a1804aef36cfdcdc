#include "support/services/throttled_relay.h"

#include <algorithm>
#include <chrono>

#include <sys/socket.h>
#include <unistd.h>

#include "support/services/relay_sockets.h"

namespace Support {

using namespace RelaySockets;

ThrottledRelay::ThrottledRelay(uint16_t serverPort, size_t bytesPerSecond) : _rate(bytesPerSecond)
{
    // what is not passed on waits with the client, not here
    _listener = RelaySockets::listen(_port, static_cast<int>(window));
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
    if (!join(_listener, serverPort, _closing, _client, _server)) return;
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
