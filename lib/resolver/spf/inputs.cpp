/*
 * Holds the client address, HELO name and sender of one check, splits the sender into local part
 * and domain, and answers the SPF macro letters from them.
 */
#include "resolver/spf/inputs.h"

#include <arpa/inet.h>

namespace Zorvane::Dns::Spf2 {

namespace {

/** IPv4 in dotted decimal, IPv6 as 32 dotted nibbles, most significant first */
std::string dotted(const DNS::Ip &ip)
{
    char text[INET6_ADDRSTRLEN];
    if (ip.version() == 4) return inet_ntop(AF_INET, ip.data(), text, sizeof text);
    static constexpr char hex[] = "0123456789abcdef";
    std::string nibbles;
    for (size_t index = 0; index < ip.size(); ++index) {
        // Each byte gives two nibbles, high first, so a byte 0x2f becomes "2.f".
        if (index > 0) nibbles.push_back('.');
        nibbles.push_back(hex[ip.data()[index] >> 4]);
        nibbles.push_back('.');
        nibbles.push_back(hex[ip.data()[index] & 0x0f]);
    }
    return nibbles;
}

}

Inputs::Inputs(const DNS::Ip &client, const std::string &helo, const std::string &sender)
    : _client(client), _helo(helo), _sender(sender.empty() ? "postmaster@" + helo : sender)
{
    // the local part ends at the last '@': a quoted local part may hold one of its own
    size_t at = _sender.rfind('@');
    _local = at == std::string::npos ? std::string() : _sender.substr(0, at);
    _domain = at == std::string::npos ? _sender : _sender.substr(at + 1);
    if (_local.empty()) _local = "postmaster", _sender = "postmaster@" + _domain;
}

std::string Inputs::value(char letter, const std::string &domain) const
{
    switch (letter) {
    case 's': return _sender;
    case 'l': return _local;
    case 'o': return _domain;
    case 'd': return domain;
    case 'i': return dotted(_client);
    case 'v': return _client.version() == 4 ? "in-addr" : "ip6";
    case 'h': return _helo;
    // Any other letter, p included, yields an empty string.
    default: return std::string();
    }
}

}
