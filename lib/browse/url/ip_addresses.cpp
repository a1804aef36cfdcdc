#include "browse/url/ip_addresses.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include <netinet/in.h>

namespace Zorvane::Browse {

namespace {

constexpr unsigned highestPort = 65535;

bool separator(char c) { return c == ',' || c == ';' || c == '\0'; }

/** decimal digits only, 1 to 65535; a port that wraps would open another one */
uint16_t parse_port(const char *text, size_t length)
{
    if (length == 0) throw std::runtime_error("invalid port number");
    unsigned value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') throw std::runtime_error("invalid port number");
        value = value * 10 + unsigned(text[i] - '0');
        if (value > highestPort) throw std::runtime_error("invalid port number");
    }
    if (value == 0) throw std::runtime_error("invalid port number");
    return uint16_t(value);
}

// IPv6 forms that carry an IPv4 address: NAT64 (64:ff9b::/96) and IPv4-compatible
// (::/96) in their last four bytes, 6to4 (2002::/16) right after the prefix
constexpr uint8_t nat64Prefix[12] = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr size_t suffixAt = 12;
constexpr uint8_t sixToFourPrefix[2] = {0x20, 0x02};
constexpr size_t sixToFourAt = 2;

/** the IPv4 address that an IPv6 address carries in one of those forms; no address (version 0) for any other */
DNS::Ip embedded(const DNS::Ip &address)
{
    if (address.version() != 6) return {};
    const uint8_t *bytes = address.data();
    const uint8_t *carried = nullptr;
    if (memcmp(bytes, nat64Prefix, sizeof nat64Prefix) == 0) carried = bytes + suffixAt;
    else if (memcmp(bytes, sixToFourPrefix, sizeof sixToFourPrefix) == 0) carried = bytes + sixToFourAt;
    // the unspecified address (::) and the loopback address (::1) are IPv6 addresses of their own
    else if (std::all_of(bytes, bytes + suffixAt, [](uint8_t byte) { return byte == 0; }) &&
             !(bytes[12] == 0 && bytes[13] == 0 && bytes[14] == 0 && bytes[15] <= 1))
        carried = bytes + suffixAt;
    if (carried == nullptr) return {};
    in_addr v4;
    memcpy(&v4, carried, sizeof v4);
    return DNS::Ip(v4);
}

const char *lastColon(const char *text, size_t length)
{
    for (size_t i = length; i > 0; --i)
        if (text[i - 1] == ':') return text + i - 1;
    return nullptr;
}

IpAddresses::Entry parse_item(const char *text, size_t length)
{
    const char *colon = lastColon(text, length);
    if (colon == nullptr) return {Zorvane::Dns::IpRange(text, length), 0};

    const char *after = colon + 1;
    size_t rest = length - size_t(after - text);

    // "[range]:port"
    if (text[0] == '[' && colon > text && colon[-1] == ']')
        return {Zorvane::Dns::IpRange(text + 1, size_t(colon - 1 - (text + 1))), parse_port(after, rest)};

    // an IPv6 range of its own (an IPv4-mapped one is held as IPv4)
    std::string whole;
    try {
        return {Zorvane::Dns::IpRange(text, length), 0};
    } catch (const std::runtime_error &error) {
        whole = error.what();
    }

    // an unbracketed IPv6 text before the colon: when that is no range either,
    // the error of the whole item says more than one about a port
    if (memchr(text, ':', size_t(colon - text)) != nullptr) {
        try {
            Zorvane::Dns::IpRange(text, size_t(colon - text));
        } catch (const std::runtime_error &) {
            throw std::runtime_error(whole);
        }
    }
    Zorvane::Dns::IpRange range(text, size_t(colon - text));
    return {range, parse_port(after, rest)};
}

}

bool IpAddresses::Entry::matches(const DNS::Ip &address, uint16_t port) const
{
    return (this->port == 0 || this->port == port) && range.contains(address);
}

IpAddresses::IpAddresses(const char *text, size_t length)
{
    size_t start = 0;
    while (start < length) {
        size_t end = start;
        while (end < length && !separator(text[end])) ++end;
        _entries.push_back(parse_item(text + start, end - start));
        start = end + 1;
    }
}

void IpAddresses::append(const IpAddresses &other)
{
    _entries.insert(_entries.end(), other._entries.begin(), other._entries.end());
}

bool IpAddresses::contains(const DNS::Ip &address, uint16_t port) const
{
    // an address that reaches an IPv4 host through a translator counts as that host too
    DNS::Ip carried = embedded(address);
    for (const Entry &entry : _entries)
        if (entry.matches(address, port) || (carried.version() == 4 && entry.matches(carried, port))) return true;
    return false;
}

}
