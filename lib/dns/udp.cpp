#include "dns/udp.h"
#include "dns/endpoint.h"
#include "dns/query.h"
#include "dns/types.h"
#include <arpa/nameser.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <resolv.h>
#include <unistd.h>

namespace DNS {

namespace {

constexpr uint16_t dnsPort = 53;
constexpr size_t headerSize = 12;
constexpr unsigned char flagQr = 0x80;
constexpr unsigned char flagTc = 0x02;
constexpr int opcodeQuery = 0;

/** datagrams read in one readiness callback; the loop calls again for the rest */
constexpr int readsPerCall = 256;

uint16_t port(const sockaddr *address)
{
    if (address->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in *>(address)->sin_port);
    if (address->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6 *>(address)->sin6_port);
    return 0;
}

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

bool Udp::open(int version)
{
    if (_fd >= 0) return true;
    _fd = socket(version == 6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (_fd < 0) return false;
    if (_buffersize != 0) {
        int size = int(_buffersize);
        setsockopt(_fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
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

Udp *Udp::send(const Ip &server, const Query &query)
{
    if (!open(server.version())) return nullptr;
    sockaddr_storage address;
    socklen_t length = endpoint(server, address);
    ssize_t sent =
        sendto(_fd, query.data(), query.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&address), length);
    return sent < 0 ? nullptr : this;
}

bool Udp::expected(const sockaddr *sender, std::string_view bytes) const
{
    if (sender->sa_family != AF_INET && sender->sa_family != AF_INET6) return false;
    if (port(sender) != dnsPort || bytes.size() < headerSize) return false;
    // an answer (QR) to a standard query, the only kind the engine sends
    auto flags = static_cast<unsigned char>(bytes[2]);
    if (!(flags & flagQr) || (flags >> 3 & 0x0f) != opcodeQuery) return false;
    uint16_t id = uint16_t(static_cast<unsigned char>(bytes[0]) << 8 | static_cast<unsigned char>(bytes[1]));
    return subscriber(id, Ip(sender)) != nullptr;
}

void Udp::notify()
{
    // the buffer keeps its size between datagrams; each message queued is a
    // copy of just the bytes received, far smaller than the buffer
    _buffer.resize(size_t(EDNSPacketSize));
    for (int reads = 0; reads < readsPerCall && _fd >= 0; ++reads) {
        sockaddr_storage sender{};
        socklen_t length = sizeof sender;
        // MSG_TRUNC: the result is the datagram's real length even when it was cut
        ssize_t received = recvfrom(_fd, _buffer.data(), _buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                                    reinterpret_cast<sockaddr *>(&sender), &length);
        if (received <= 0) return;
        bool cut = size_t(received) > _buffer.size();
        std::string_view bytes(_buffer.data(), cut ? _buffer.size() : size_t(received));
        // answers from anyone but a server asked, on port 53, for an id in flight are dropped here
        auto *address = reinterpret_cast<const sockaddr *>(&sender);
        if (!expected(address, bytes)) continue;
        std::string message = cut ? truncated(bytes) : std::string(bytes);
        if (message.empty()) continue;
        add(address, std::move(message));
    }
}

}
