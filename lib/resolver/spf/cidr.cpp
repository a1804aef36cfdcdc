/*
 * Parses the prefix lengths that follow a '/' in SPF terms and compares two addresses by their
 * leading bits. Dual chains an optional IPv4 length with an optional IPv6 length after "//" and
 * adds up the characters read, so the caller can step past them.
 */
#include "resolver/spf/cidr.h"

#include <cstring>
#include <stdexcept>

namespace Zorvane::Dns::Spf2::Cidr {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

/** the length after the '/': "0" alone, else up to the given digits without a leading zero; 0 characters when none */
size_t length(std::string_view text, size_t digits, uint32_t &value)
{
    if (text.size() < 2 || text[0] != '/' || !digit(text[1])) return 0;
    value = uint32_t(text[1] - '0');
    // A leading zero ends the length, so "/05" gives 0 with size 2.
    if (value == 0) return 2;
    size_t position = 2;
    // The position never passes digits, so IPv4 reads at most two digits and IPv6 three; "/245"
    // gives 24 with size 3 and leaves the '5' to the caller.
    while (position < text.size() && position <= digits && digit(text[position]))
        value = value * 10 + uint32_t(text[position++] - '0');
    return position;
}

}

Ip4::Ip4(std::string_view text) : length(0), size(Cidr::length(text, 2, length))
{
    if (size == 0) throw std::runtime_error("invalid ipv4-cidr-length");
    if (length > 32) throw std::runtime_error("illegal ipv4-cidr-length");
}

Ip6::Ip6(std::string_view text) : length(0), size(Cidr::length(text, 3, length))
{
    if (size == 0) throw std::runtime_error("invalid ipv6-cidr-length");
    if (length > 128) throw std::runtime_error("illegal ipv6-cidr-length");
}

Dual::Dual(std::string_view text)
{
    if (text.empty() || text[0] != '/') throw std::runtime_error("invalid dual-cidr-length");
    if (text.substr(0, 2) != "//") {
        Ip4 four(text);
        ip4 = four.length;
        size = four.size;
    }
    // With no IPv4 length, size stays 0 and "//64" is tested from its start; the IPv6 length is
    // parsed from the second '/'.
    if (text.substr(size, 2) == "//") {
        Ip6 six(text.substr(size + 1));
        ip6 = six.length;
        size += 1 + six.size;
    }
}

bool same(const uint8_t *first, const uint8_t *second, uint32_t bits)
{
    size_t whole = bits / 8;
    if (memcmp(first, second, whole) != 0) return false;
    uint32_t rest = bits % 8;
    if (rest == 0) return true;
    // For 20 bits, two whole bytes are compared and then the top four bits of the third under
    // 0xf0; a multiple of 8 reads no byte past the prefix.
    auto mask = uint8_t(0xff << (8 - rest));
    return (first[whole] & mask) == (second[whole] & mask);
}

}
