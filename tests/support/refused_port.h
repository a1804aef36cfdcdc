#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdint>
#include <stdexcept>

namespace Support {

/**
 *  A port on 127.0.0.1 where every connect is refused for as long as this
 *  lives: a socket keeps the port bound without listening on it. A port
 *  that was merely closed again could be taken at once by a listener of a
 *  test running in parallel, which would then answer.
 */
class RefusingPort
{
public:
    RefusingPort() : _fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (_fd < 0 || ::bind(_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::getsockname(_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            if (_fd >= 0) ::close(_fd);
            throw std::runtime_error("no port to refuse connections on");
        }
        _port = ntohs(address.sin_port);
    }
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;
    ~RefusingPort() { ::close(_fd); }

    uint16_t port() const { return _port; }

private:
    int _fd;
    uint16_t _port = 0;
};

/** a port on 127.0.0.1 that refuses connections while the test program runs */
inline uint16_t refusedPort()
{
    static const RefusingPort port;
    return port.port();
}

}
