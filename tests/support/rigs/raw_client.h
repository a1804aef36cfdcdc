#pragma once
#include <cstdint>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

/**
 *  A raw HTTP client on loopback for server tests: connects at once (the
 *  kernel completes the handshake before the server accepts), writes bytes
 *  exactly as given, and collects whatever comes back without blocking, so
 *  that one test thread can run the server's loop and the client in turn.
 */
struct RawClient
{
    int fd;
    std::string received;
    bool ended = false;

    explicit RawClient(uint16_t port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) ended = true;
    }
    RawClient(const RawClient &) = delete;
    ~RawClient() { hangup(); }

    void send(const std::string &data)
    {
        size_t done = 0;
        while (fd >= 0 && done < data.size()) {
            ssize_t result = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (result <= 0) return;
            done += static_cast<size_t>(result);
        }
    }

    /** sends what the kernel takes now, without waiting; the bytes taken */
    size_t offer(const char *data, size_t size)
    {
        if (fd < 0 || size == 0) return 0;
        ssize_t result = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        return result > 0 ? static_cast<size_t>(result) : 0;
    }

    /** takes what arrived; false once the server ended the stream */
    bool pump()
    {
        char chunk[65536];
        while (fd >= 0 && !ended) {
            ssize_t result = ::recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
            if (result > 0) received.append(chunk, static_cast<size_t>(result));
            else if (result == 0 || (errno != EAGAIN && errno != EINTR)) ended = true;
            else break;
        }
        return !ended;
    }

    /** responses seen so far: status lines at the start of the text or after a body */
    size_t responses() const
    {
        size_t count = 0;
        for (size_t at = received.find("HTTP/1."); at != std::string::npos; at = received.find("HTTP/1.", at + 1))
            ++count;
        return count;
    }

    bool has(const std::string &text) const { return received.find(text) != std::string::npos; }

    void hangup()
    {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    /** goes with a reset: the server learns that the client is gone, where an end of stream may be a half-close */
    void reset()
    {
        const linger abrupt{1, 0};
        if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof(abrupt));
        hangup();
    }
};
