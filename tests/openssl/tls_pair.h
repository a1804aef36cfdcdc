#pragma once
#include <stdexcept>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "openssl/connection.h"
#include "openssl/functions.h"

/** two connected non-blocking sockets, closed by the destructor */
struct SocketPair
{
    int client = -1, server = -1;

    SocketPair()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair failed");
        client = fds[0];
        server = fds[1];
        fcntl(client, F_SETFL, O_NONBLOCK);
        fcntl(server, F_SETFL, O_NONBLOCK);
    }
    ~SocketPair()
    {
        close(client);
        close(server);
    }
};

/**
 *  Drives both sides' handshakes in this thread until both finished or one
 *  failed; true when both succeeded.
 */
inline bool handshake(SSL *client, SSL *server)
{
    using namespace Zorvane::OpenSSL;
    constexpr int rounds = 1000, wantRead = 2, wantWrite = 3;
    bool clientDone = false, serverDone = false;
    for (int i = 0; i < rounds && !(clientDone && serverDone); ++i) {
        for (auto [ssl, done] : {std::pair{client, &clientDone}, std::pair{server, &serverDone}}) {
            if (*done) continue;
            int result = SSL_do_handshake(ssl);
            if (result == 1) {
                *done = true;
                continue;
            }
            int error = SSL_get_error(ssl, result);
            if (error != wantRead && error != wantWrite) {
                ERR_clear_error();
                return false;
            }
        }
    }
    return clientDone && serverDone;
}
