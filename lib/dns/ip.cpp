#include "dns/ip.h"
#include "dns/printable.h"
#include <cstring>
#include <netdb.h>
#include <stdexcept>

namespace DNS {

namespace {

constexpr size_t mappedPrefix = 12;

}

bool isv4mapped(const in6_addr &address)
{
    static const uint8_t prefix[mappedPrefix] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return memcmp(address.s6_addr, prefix, mappedPrefix) == 0;
}

void Ip::assign(const in6_addr &address)
{
    memset(_data, 0, sizeof _data);
    if (isv4mapped(address))
    {
        _version = 4;
        memcpy(_data, address.s6_addr + mappedPrefix, 4);
    }
    else
    {
        _version = 6;
        memcpy(_data, address.s6_addr, 16);
    }
}

Ip::Ip(const in_addr &address) : _version(4)
{
    memcpy(_data, &address, 4);
}

Ip::Ip(const sockaddr *address)
{
    if (address->sa_family == AF_INET) *this = Ip(reinterpret_cast<const sockaddr_in *>(address)->sin_addr);
    else if (address->sa_family == AF_INET6) assign(reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr);
    else throw std::runtime_error("wrong type");
}

Ip::Ip(const char *text)
{
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (text == nullptr || getaddrinfo(text, nullptr, &hints, &list) != 0 || list == nullptr)
    {
        if (list) freeaddrinfo(list);
        throw std::runtime_error("invalid IP address supplied");
    }
    int family = list->ai_family;
    if (family == AF_INET || family == AF_INET6) *this = Ip(list->ai_addr);
    freeaddrinfo(list);
    if (_version == 0) throw std::runtime_error("wrong IP protocol version supplied");
}

int Ip::compare(const Ip &other) const
{
    if (this == &other) return 0;
    if (_version != other._version) return int(_version) - int(other._version);
    return memcmp(_data, other._data, size());
}

Ip &Ip::operator|=(const Ip &other)
{
    if (_version == other._version) for (size_t i = 0; i < size(); ++i) _data[i] |= other._data[i];
    return *this;
}

Ip &Ip::operator&=(const Ip &other)
{
    if (_version == other._version) for (size_t i = 0; i < size(); ++i) _data[i] &= other._data[i];
    return *this;
}

std::ostream &operator<<(std::ostream &stream, const Ip &ip)
{
    return stream << Printable(ip);
}

}
