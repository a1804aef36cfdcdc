/*
 * Parses a list of IP ranges, each optionally followed by a port, and answers whether an address
 * and port match any entry. Items are separated by ',' or ';', and an entry with port 0 matches
 * every port. Each item is split on its last colon, but the whole item is first tried as a range,
 * so an unbracketed IPv6 range is not mistaken for a range and a port.
 */
#include "browse/ip_addresses.h"
#include <cstring>
#include <stdexcept>
#include <string>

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
        // Checked after each digit, so a long text such as "99999999999" fails at its sixth digit
        // before the unsigned value could wrap.
        if (value > highestPort) throw std::runtime_error("invalid port number");
    }
    // Port 0 is refused here because an entry holds 0 to mean any port.
    if (value == 0) throw std::runtime_error("invalid port number");
    return uint16_t(value);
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
    // With no colon at all the item is a range alone, open to every port.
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
        // Skips the separator; after a trailing one, start passes length and the loop ends, so
        // "a," yields one entry.
        start = end + 1;
    }
}

void IpAddresses::append(const IpAddresses &other)
{
    _entries.insert(_entries.end(), other._entries.begin(), other._entries.end());
}

bool IpAddresses::contains(const DNS::Ip &address, uint16_t port) const
{
    // Entries are scanned in order and the first match answers, so the order never changes the
    // outcome.
    for (const Entry &entry : _entries)
        if (entry.matches(address, port)) return true;
    return false;
}

}
