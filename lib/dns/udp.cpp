#include "dns/udp.h"

#include <cerrno>
#include <cstring>

#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dns/endpoint.h"
#include "dns/query.h"
#include "dns/types.h"

namespace DNS {

namespace {

constexpr size_t headerSize = 12;
constexpr unsigned char flagQr = 0x80;
constexpr unsigned char flagTc = 0x02;
constexpr int opcodeQuery = 0;

/** datagrams read in one readiness callback; the loop calls again for the rest */
constexpr int readsPerCall = 256;

/**
 *  An answer longer than the receive buffer: keeps the header and the
 *  question, drops the records and sets TC, so that the lookup asks again
 *  over TCP instead of waiting for a time-out. Empty when even the question
 *  was cut.
 */
std::string truncated(std::string_view bytes)
{
    const auto *start = reinterpret_cast<const unsigned char *>(bytes.data());
    const unsigned char *end = start + bytes.size();
    const unsigned char *position = start + headerSize;
    unsigned questions = unsigned(start[4] << 8 | start[5]);
    for (unsigned index = 0; index < questions; ++index) {
        int skipped = dn_skipname(position, end);
        if (skipped < 0 || end - position < skipped + 4) return std::string();
        position += skipped + 4;
    }
    std::string cut(bytes.substr(0, size_t(position - start)));
    cut[2] = char(cut[2] | flagTc);
    // ANCOUNT, NSCOUNT and ARCOUNT become 0
    for (size_t offset = 6; offset < headerSize; ++offset) cut[offset] = 0;
    return cut;
}

}

bool Udp::open()
{
    if (_fd >= 0) return true;
    _fd = socket(_server.version() == 6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (_fd < 0) return false;
    if (_buffersize != 0) {
        int size = int(_buffersize);
        setsockopt(_fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    // connecting a datagram socket sends nothing: it fixes the peer, so that
    // answers from any other address or port never reach this socket
    sockaddr_storage address;
    socklen_t length = endpoint(_server, address);
    if (connect(_fd, reinterpret_cast<sockaddr *>(&address), length) != 0) {
        ::close(_fd);
        _fd = -1;
        return false;
    }
    _watcher = _loop->add(_fd, 1, this);
    return true;
}

void Udp::close()
{
    if (_fd < 0) return;
    _loop->remove(_watcher, _fd, this);
    _watcher = nullptr;
    ::close(_fd);
    _fd = -1;
}

Udp *Udp::send(const Query &query)
{
    if (!open()) return nullptr;
    ssize_t sent = ::send(_fd, query.data(), query.size(), MSG_NOSIGNAL);
    // the refusal of an earlier datagram (ICMP) is reported by the next
    // send, which then sends nothing; the report is gone after it
    if (sent < 0 && errno == ECONNREFUSED) sent = ::send(_fd, query.data(), query.size(), MSG_NOSIGNAL);
    return sent < 0 ? nullptr : this;
}

bool Udp::expected(std::string_view bytes) const
{
    if (bytes.size() < headerSize) return false;
    // an answer (QR) to a standard query, the only kind the engine sends
    auto flags = static_cast<unsigned char>(bytes[2]);
    if (!(flags & flagQr) || (flags >> 3 & 0x0f) != opcodeQuery) return false;
    uint16_t id = uint16_t(static_cast<unsigned char>(bytes[0]) << 8 | static_cast<unsigned char>(bytes[1]));
    return subscriber(id, _server) != nullptr;
}

void Udp::notify()
{
    _buffer.resize(size_t(EDNSPacketSize));
    for (int reads = 0; reads < readsPerCall && _fd >= 0; ++reads) {
        // MSG_TRUNC: the result is the datagram's real length even when it was cut
        ssize_t received = recv(_fd, _buffer.data(), _buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (received < 0) {
            // an ICMP error of an earlier send (the server's port closed) is
            // reported once by the next read; the datagrams behind it still count
            if (errno == ECONNREFUSED || errno == EINTR) continue;
            return;
        }
        if (received == 0) continue;
        bool cut = size_t(received) > _buffer.size();
        std::string_view bytes(_buffer.data(), cut ? _buffer.size() : size_t(received));
        // answers for an id nobody waits for are dropped here
        if (!expected(bytes)) continue;
        if (cut) {
            std::string message = truncated(bytes);
            if (!message.empty()) add(_server, message);
        } else {
            add(_server, bytes);
        }
    }
}

}
