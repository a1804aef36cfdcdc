#include "support/services/frame_relay.h"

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
// type, channel and payload size before the payload; the end octet after it
constexpr size_t frameHeader = 7;
constexpr size_t frameEnd = 1;

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

bool readable(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, lookMs) > 0;
}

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

// the size of the whole frame at the front of the bytes, 0 while its header is not there
size_t frameSize(const std::string &bytes)
{
    if (bytes.size() < frameHeader) return 0;
    size_t payload = 0;
    for (size_t i = 3; i < frameHeader; ++i) payload = payload << 8 | static_cast<uint8_t>(bytes[i]);
    return frameHeader + payload + frameEnd;
}

}

FrameRelay::FrameRelay(uint16_t serverPort, Rewrite rewrite) : _rewrite(std::move(rewrite))
{
    _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (_listener < 0) throw std::runtime_error("relay: no socket");
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof(address);
    if (::bind(_listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        ::listen(_listener, 1) != 0 || ::getsockname(_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(_listener);
        throw std::runtime_error("relay: cannot listen");
    }
    _port = ntohs(address.sin_port);
    _upstream = std::thread(&FrameRelay::up, this, serverPort);
}

FrameRelay::~FrameRelay()
{
    _closing = true;
    for (int fd : {_client.load(), _server.load()})
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    _upstream.join();
    if (_downstream.joinable()) _downstream.join();
    for (int fd : {_client.load(), _server.load(), _listener})
        if (fd >= 0) ::close(fd);
}

void FrameRelay::up(uint16_t serverPort)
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
    _downstream = std::thread(&FrameRelay::down, this);
    char buffer[64 * 1024];
    while (!_closing) {
        if (!readable(_client)) continue;
        ssize_t got = ::recv(_client, buffer, sizeof(buffer), 0);
        if (got <= 0 || !sendAll(_server, buffer, static_cast<size_t>(got))) break;
    }
    _clientGone = true;
    // the client went: so does its connection to the broker, which delivers again what it held
    ::shutdown(_server, SHUT_RDWR);
}

void FrameRelay::down()
{
    std::string pending;
    char buffer[64 * 1024];
    while (!_closing) {
        if (!readable(_server)) continue;
        ssize_t got = ::recv(_server, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        pending.append(buffer, static_cast<size_t>(got));
        bool sent = true;
        for (size_t size = frameSize(pending); sent && size != 0 && pending.size() >= size; size = frameSize(pending)) {
            std::string frame = pending.substr(0, size);
            pending.erase(0, size);
            _rewrite(frame);
            sent = sendAll(_client, frame.data(), frame.size());
        }
        if (!sent) break;
    }
    ::shutdown(_client, SHUT_RDWR);
}

}
