/*
 * Writes an Ip as text with inet_ntop into the object's buffer, and streams that text.
 */
#include "dns/printable.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>

namespace DNS {

namespace {

constexpr socklen_t v4Room = 16;

}

Printable::Printable(const Ip &ip)
{
    bool v4 = ip.version() == 4;
    // IPv4 text takes at most 15 characters and the final zero; IPv6 may use the whole 46-byte
    // buffer.
    if (inet_ntop(v4 ? AF_INET : AF_INET6, ip.data(), _buffer, v4 ? v4Room : sizeof _buffer) == nullptr)
        throw std::runtime_error(strerror(errno));
}

size_t Printable::size() const { return strlen(_buffer); }

std::ostream &operator<<(std::ostream &stream, const Printable &text) { return stream.write(text.data(), text.size()); }

}
