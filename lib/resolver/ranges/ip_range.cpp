/*
 * Parses an address with an optional CIDR prefix and tests membership by comparing only the prefix
 * bits, as one 32-bit word for IPv4 and byte by byte for IPv6.
 */
#include "resolver/ranges/ip_range.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>

namespace Zorvane::Dns {

namespace {

constexpr unsigned bitsPerByte = 8;

bool containsV4(const DNS::Ip &range, const DNS::Ip &address, unsigned length)
{
    // Length 0 is handled apart because shifting a 32-bit value by 32 is undefined; length 24
    // gives 0xFFFFFF00.
    uint32_t mask = length == 0 ? 0 : ~uint32_t(0) << (32 - length);
    uint32_t difference = ntohl(range.v4()->s_addr) ^ ntohl(address.v4()->s_addr);
    return (difference & mask) == 0;
}

bool containsV6(const DNS::Ip &range, const DNS::Ip &address, unsigned length)
{
    for (unsigned i = 0; i < 16; ++i) {
        // The prefix bits that fall in byte i: for length 20, bytes 0 and 1 get 8, byte 2 gets 4,
        // and the later bytes 0.
        unsigned bits = length > i * bitsPerByte ? std::min(bitsPerByte, length - i * bitsPerByte) : 0;
        // Truncation to a byte keeps the top bits: 8 gives 0xFF, 4 gives 0xF0, and 0 gives 0x00.
        uint8_t mask = uint8_t(0xFF00 >> bits);
        if ((range.data()[i] ^ address.data()[i]) & mask) return false;
    }
    return true;
}

}

IpRange::IpRange() : _ip("0.0.0.0"), _mask(4) {}

IpRange::IpRange(const char *text, size_t length)
{
    const char *slash = static_cast<const char *>(memchr(text, '/', length));
    std::string address(text, slash ? size_t(slash - text) : length);
    _ip = DNS::Ip(address.c_str());
    if (slash == nullptr) {
        _mask = IpMask(_ip.version());
        return;
    }
    size_t rest = length - size_t(slash + 1 - text);
    // A trailing slash with no digits is refused here, because IpMask reads empty text as the full
    // length.
    if (rest == 0) throw std::runtime_error("invalid prefix length");
    _mask = IpMask(_ip.version(), slash + 1, rest);
}

bool IpRange::contains(const DNS::Ip &address) const
{
    if (address.version() != _ip.version()) return false;
    if (_ip.version() == 4) return containsV4(_ip, address, _mask.length());
    if (_ip.version() == 6) return containsV6(_ip, address, _mask.length());
    return false;
}

}
