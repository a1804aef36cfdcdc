/*
 * Parses a SOCKS5 reply in steps and builds the CONNECT request. collect() waits for five bytes to
 * learn the address type, fixes the total length from it, then moves bytes out of the input until
 * that length is reached; the accessors read fields only from a complete reply.
 */
#include "network/socks_reply.h"

#include <algorithm>
#include <cstring>

#include "network/buffer.h"

namespace Zorvane::Network {

namespace {

constexpr uint8_t version5 = 5;
constexpr uint8_t typeIpv4 = 1;
constexpr uint8_t typeName = 3;
constexpr uint8_t typeIpv6 = 4;

/** version, code, reserved, type, and the first octet of the address */
constexpr size_t headSize = 5;

}

// Type 1 is 4+4+2=10 bytes and type 4 is 4+16+2=22; type 3 is 4, a length octet, the name and 2,
// so an 11-octet name gives 18.
size_t SocksReply::length(const unsigned char *head)
{
    switch (head[3]) {
    case typeIpv4: return 10;
    case typeIpv6: return 22;
    case typeName: return 7 + head[4];
    default: return 0;
    }
}

SocksReply::Progress SocksReply::collect(Buffer &input)
{
    if (_expected == 0) {
        // nothing is taken before the length is known
        if (input.size() < headSize) return Progress::incomplete;
        input.copyto(reinterpret_cast<char *>(_data), 0, headSize);
        _expected = length(_data);
        if (_expected == 0) return Progress::invalid;
    }
    // The peeked head is copied again from offset 0, since the first copy took nothing off the
    // input.
    size_t take = std::min(_expected - _received, input.size());
    input.copyto(reinterpret_cast<char *>(_data) + _received, 0, take);
    input.shrink(take);
    _received += take;
    return complete() ? Progress::complete : Progress::incomplete;
}

DNS::Ip SocksReply::address() const
{
    if (!complete()) return DNS::Ip();
    if (type() == typeIpv4) {
        in_addr address;
        memcpy(&address, _data + 4, sizeof(address));
        return DNS::Ip(address);
    }
    if (type() == typeIpv6) {
        in6_addr address;
        memcpy(&address, _data + 4, sizeof(address));
        return DNS::Ip(address);
    }
    return DNS::Ip();
}

std::string SocksReply::name() const
{
    if (!complete() || type() != typeName) return std::string();
    return std::string(reinterpret_cast<const char *>(_data + 5), _data[4]);
}

uint16_t SocksReply::port() const
{
    if (!complete()) return 0;
    // The port is the last two octets, big-endian: octets 8 and 9 of a 10-byte IPv4 reply.
    return static_cast<uint16_t>(_data[_expected - 2] << 8 | _data[_expected - 1]);
}

Socks5Request::Socks5Request(const DNS::Ip &ip, uint16_t port)
{
    _wire[0] = version5;
    _wire[1] = command;
    _wire[2] = 0;
    _wire[3] = ip.version() == 6 ? typeIpv6 : typeIpv4;
    // Port 1080 to an IPv4 address puts 0x04 and 0x38 at octets 8 and 9, for a size of 10.
    size_t size = ip.version() == 6 ? 16 : 4;
    memcpy(_wire + 4, ip.data(), size);
    _wire[4 + size] = static_cast<unsigned char>(port >> 8);
    _wire[5 + size] = static_cast<unsigned char>(port & 0xff);
    _size = 6 + size;
}

}
