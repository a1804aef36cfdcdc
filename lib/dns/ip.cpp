#include "dns/ip.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <netdb.h>

#include "dns/printable.h"

namespace DNS {

namespace {

constexpr size_t mappedPrefix = 12;

/** the scope suffix of an IPv6 text names an interface the C library knows */
bool validScope(const char *text)
{
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    int result = getaddrinfo(text, nullptr, &hints, &list);
    // The list is freed only when getaddrinfo produced one.
    if (list) freeaddrinfo(list);
    return result == 0;
}

}

bool isv4mapped(const in6_addr &address)
{
    // The ::ffff:0:0/96 prefix: ten zero bytes, then two 0xff bytes.
    static const uint8_t prefix[mappedPrefix] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return memcmp(address.s6_addr, prefix, mappedPrefix) == 0;
}

void Ip::assign(const in6_addr &address)
{
    memset(_data, 0, sizeof _data);
    if (isv4mapped(address)) {
        _version = 4;
        memcpy(_data, address.s6_addr + mappedPrefix, 4);
    } else {
        _version = 6;
        memcpy(_data, address.s6_addr, 16);
    }
}

Ip::Ip(const in_addr &address) : _version(4) { memcpy(_data, &address, 4); }

Ip::Ip(const sockaddr *address)
{
    // IPv6 goes through assign, so a mapped address from a socket becomes IPv4 too; any other
    // family throws.
    if (address->sa_family == AF_INET) *this = Ip(reinterpret_cast<const sockaddr_in *>(address)->sin_addr);
    else if (address->sa_family == AF_INET6) assign(reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr);
    else throw std::runtime_error("wrong type");
}

Ip::Ip(const char *text)
{
    if (text == nullptr) throw std::runtime_error("invalid IP address supplied");
    // only the standard forms: the C library's lenient ones ("10" for
    // 0.0.0.10, "010.0.0.1" in octal, "0x7f.1") would turn a typo in an
    // address list into a different rule
    in_addr v4;
    if (inet_pton(AF_INET, text, &v4) == 1) {
        *this = Ip(v4);
        return;
    }
    in6_addr v6;
    // inet_pton does not take a scope, so "fe80::1%eth0" is parsed as "fe80::1" while the full
    // text goes to validScope.
    const char *scope = strchr(text, '%');
    std::string address = scope ? std::string(text, scope) : std::string(text);
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) throw std::runtime_error("invalid IP address supplied");
    if (scope != nullptr && !validScope(text)) throw std::runtime_error("invalid IP address supplied");
    // a scope suffix is checked but not kept
    assign(v6);
}

int Ip::compare(const Ip &other) const
{
    if (this == &other) return 0;
    // IPv4 sorts before IPv6 (4 - 6 = -2); the same version compares only its own 4 or 16 bytes.
    if (_version != other._version) return int(_version) - int(other._version);
    return memcmp(_data, other._data, size());
}

Ip &Ip::operator|=(const Ip &other)
{
    // Masking an address of the other version leaves this one unchanged.
    if (_version == other._version)
        for (size_t i = 0; i < size(); ++i) _data[i] |= other._data[i];
    return *this;
}

Ip &Ip::operator&=(const Ip &other)
{
    if (_version == other._version)
        for (size_t i = 0; i < size(); ++i) _data[i] &= other._data[i];
    return *this;
}

std::ostream &operator<<(std::ostream &stream, const Ip &ip) { return stream << Printable(ip); }

}
