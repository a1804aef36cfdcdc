#pragma once
#include <cstdint>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace Bench {

/**
 *  A blocking connection to 127.0.0.1 and the port, -1 when refused; with
 *  a receive buffer of that many bytes when not 0 (set before the
 *  handshake, so that the window the client offers follows it).
 */
inline int connectTo(uint16_t port, int receiveBuffer = 0)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/** a free loopback port (another program may take it meanwhile, which is unlikely) */
inline uint16_t freePort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

/** waits until something accepts on the port, at most two seconds */
inline void awaitListener(uint16_t port)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = connectTo(port);
        if (fd >= 0) {
            close(fd);
            return;
        }
        usleep(20000);
    }
}

/** nginx with the configuration directory + "/nginx.conf", once it accepts on the port; its pid */
inline pid_t runNginx(const std::string &directory, uint16_t port)
{
    pid_t pid = fork();
    if (pid == 0) {
        execlp("nginx", "nginx", "-c", (directory + "/nginx.conf").c_str(), "-p", directory.c_str(), nullptr);
        _exit(127);
    }
    awaitListener(port);
    return pid;
}

}
