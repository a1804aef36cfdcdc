/*
 * A blocking test client for a webhook peer: it connects to the peer's address and port, then
 * exchange() sends one request and reads back one answer with the socket rig's blocking helpers.
 */
#pragma once
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/rigs/socket_rig.h"
#include "support/services/webhook_peer.h"

namespace Support {

/** a blocking client connection to the peer, closed by the destructor */
struct WebhookClient
{
    int fd = -1;

    explicit WebhookClient(const WebhookPeer &peer)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(peer.port());
        inet_pton(AF_INET, peer.address().c_str(), &address.sin_addr);
        /* A failed connect leaves fd at -1, so the destructor closes nothing. */
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd);
            fd = -1;
        }
        /* A ten-second receive limit keeps readHead and readExactly from waiting forever on a
           silent peer. */
        timeval limit{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    WebhookClient(const WebhookClient &) = delete;
    ~WebhookClient()
    {
        if (fd >= 0) ::close(fd);
    }

    /** sends the request and reads one answer: its head and the body its Content-Length announces */
    std::string exchange(const std::string &request)
    {
        sendAll(fd, request);
        std::string head = readHead(fd);
        size_t at = head.find("Content-Length: ");
        if (at == std::string::npos) return head;
        /* The 16 skips "Content-Length: ", and stoul stops at the CR, so "Content-Length: 42\r\n"
           gives 42. */
        size_t length = std::stoul(head.substr(at + 16));
        return length == 0 ? head : head + readExactly(fd, length);
    }
};

}
