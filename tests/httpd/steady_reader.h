#pragma once
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "openssl/functions.h"
#include "support/rigs/loopback_tls.h"

namespace HttpdTest {

/** the receive buffer of a client that keeps little of its answer in its kernel */
constexpr int clientWindow = 4096;

/**
 *  A client with a receive buffer of `window` bytes that takes what comes
 *  at `rate` bytes a second (0: nothing), every `period` seconds when set
 *  (else at once), for `slowFor` seconds when set and then as fast as it
 *  comes; through TLS when `secure`.
 */
struct SteadyReader
{
    int fd;
    SSL *tls = nullptr;
    bool secured = false;
    /** what goes out once TLS is up */
    std::string outgoing;
    std::string received;
    bool ended = false;
    /** the stream ended with a reset, not a clean end */
    bool reset = false;
    double rate, period = 0, slowFor = 0;
    /** when set, the times at which it takes a step of stepSize bytes, and all after the last */
    std::vector<double> steps;
    size_t stepSize = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    // SSL_get_error results
    static constexpr int wantRead = 2, wantWrite = 3, syscallError = 5;

    /**
     *  `window` 0 keeps the kernel's own receive buffer; `segment` (when
     *  set) is the largest segment it asks for, so that loopback behaves as
     *  a network link, whose window reopens by a segment, not by 64 KiB.
     */
    SteadyReader(uint16_t port, double rate, bool secure = false, int window = clientWindow, int segment = 0)
        : rate(rate)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // before the connect, so that the window scale fits the buffer, and the segment is announced
        if (window > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof(window));
        if (segment > 0) ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof(segment));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) ended = true;
        if (!secure) return;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        tls = Zorvane::OpenSSL::SSL_new(Support::trustingContext().context());
        Zorvane::OpenSSL::SSL_set_fd(tls, fd);
        Zorvane::OpenSSL::SSL_set_connect_state(tls);
    }
    SteadyReader(const SteadyReader &) = delete;
    SteadyReader &operator=(const SteadyReader &) = delete;
    ~SteadyReader()
    {
        if (tls) Zorvane::OpenSSL::SSL_free(tls);
        ::close(fd);
    }

    void send(const std::string &data)
    {
        if (!tls) return (void)!::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        outgoing += data;
        secure();
    }

    /** the handshake goes on; once done, what waits goes out: true when done */
    bool secure()
    {
        if (!secured) {
            Zorvane::OpenSSL::ERR_clear_error();
            const int result = Zorvane::OpenSSL::SSL_do_handshake(tls);
            if (result != 1) {
                const int error = Zorvane::OpenSSL::SSL_get_error(tls, result);
                if (error != wantRead && error != wantWrite) ended = true;
                return false;
            }
            secured = true;
        }
        while (!outgoing.empty()) {
            Zorvane::OpenSSL::ERR_clear_error();
            const int result = Zorvane::OpenSSL::SSL_write(tls, outgoing.data(), static_cast<int>(outgoing.size()));
            if (result <= 0) break;
            outgoing.erase(0, static_cast<size_t>(result));
        }
        return true;
    }

    /** reads at most room bytes: how many came, 0 when none yet (ended set at the end of the stream) */
    size_t take(char *chunk, size_t room)
    {
        if (!tls) {
            const ssize_t result = ::recv(fd, chunk, room, MSG_DONTWAIT);
            if (result > 0) return static_cast<size_t>(result);
            if (result < 0 && errno == ECONNRESET) reset = true;
            if (result == 0 || (errno != EAGAIN && errno != EINTR)) ended = true;
            return 0;
        }
        if (!secure()) return 0;
        Zorvane::OpenSSL::ERR_clear_error();
        const int result = Zorvane::OpenSSL::SSL_read(tls, chunk, static_cast<int>(room));
        if (result > 0) return static_cast<size_t>(result);
        const int error = Zorvane::OpenSSL::SSL_get_error(tls, result);
        if (error == syscallError && errno == ECONNRESET) reset = true;
        if (error != wantRead && error != wantWrite) ended = true;
        return 0;
    }

    /** what the rate allows by now */
    size_t allowed() const
    {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (slowFor > 0 && seconds >= slowFor) return 1 << 20;
        if (!steps.empty()) {
            const auto taken = std::count_if(steps.begin(), steps.end(), [&](double at) { return at <= seconds; });
            if (taken == static_cast<long>(steps.size())) return 1 << 20;
            return std::max(static_cast<size_t>(taken) * stepSize, received.size()) - received.size();
        }
        const double until = period > 0 ? std::floor(seconds / period) * period : seconds;
        return static_cast<size_t>(std::max(rate * until - static_cast<double>(received.size()), 0.));
    }

    /** takes what the rate allows by now; the end of the stream once nothing more comes */
    void pump()
    {
        char chunk[16384];
        if (ended || (tls && !secure())) return;
        for (size_t room = std::min(sizeof(chunk), allowed()); !ended && room > 0;
             room = std::min(sizeof(chunk), allowed())) {
            const size_t got = take(chunk, room);
            if (got == 0) break;
            received.append(chunk, got);
        }
    }

    /** the request is out, TLS's included: the sending side ends (a half-close) */
    bool halfClose()
    {
        if (tls && (!secure() || !outgoing.empty())) return false;
        // through TLS the close notification first: an end of stream alone may be a truncation
        if (tls) Zorvane::OpenSSL::SSL_shutdown(tls);
        return ::shutdown(fd, SHUT_WR) == 0;
    }

    /** the bytes 'a' after the first head, whatever framing comes between them */
    size_t body() const
    {
        const size_t at = received.find("\r\n\r\n");
        return at == std::string::npos
                   ? 0
                   : static_cast<size_t>(std::count(received.begin() + static_cast<long>(at), received.end(), 'a'));
    }

    /** how many bytes of an answer of `size` came, after its head or the frame's */
    size_t answered(const std::string &after, size_t size) const
    {
        const size_t at = received.find(after);
        if (at == std::string::npos) return 0;
        const size_t from = at + after.size();
        const size_t to = std::min(received.size(), from + size);
        return from >= to ? 0
                          : static_cast<size_t>(std::count(received.begin() + static_cast<long>(from),
                                                           received.begin() + static_cast<long>(to), 'a'));
    }
};

}
