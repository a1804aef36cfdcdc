/*
 * Converts between IP addresses and their reverse-lookup names in a fixed 128-byte buffer.
 * Building from an Ip writes the name directly. Building from text checks only its length and
 * suffix, and ip() later parses the labels fully, throwing unless there are exactly four decimal
 * labels or 32 hexadecimal ones.
 */
#include "dns/reverse.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <strings.h>

namespace DNS {

namespace {

constexpr const char *v4suffix = ".in-addr.arpa";
constexpr const char *v6suffix = ".ip6.arpa";
constexpr const char *notReverse = "address is not in reverse notation";

bool endsWith(const char *text, size_t size, const char *suffix)
{
    size_t length = strlen(suffix);
    return size >= length && strcasecmp(text + size - length, suffix) == 0;
}

int nibble(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}

Reverse::Reverse(const Ip &ip)
{
    const uint8_t *b = ip.data();
    if (ip.version() == 4) {
        // The bytes are written last first: address bytes 192, 0, 2, 1 give
        // "1.2.0.192.in-addr.arpa".
        snprintf(_buffer, sizeof _buffer, "%u.%u.%u.%u.in-addr.arpa", b[3], b[2], b[1], b[0]);
        return;
    }
    char *out = _buffer;
    for (int index = 15; index >= 0; --index) {
        // Starting from the last byte, each byte writes its low nibble and then its high one, so a
        // last byte 0x1f writes "f.1."; 32 labels and "ip6.arpa" take 72 bytes.
        out += sprintf(out, "%x.%x.", b[index] & 0x0f, b[index] >> 4);
    }
    strcpy(out, "ip6.arpa");
}

Reverse::Reverse(const char *name)
{
    size_t length = strlen(name);
    if (length >= sizeof _buffer) throw std::runtime_error("address is too long to contain an IPv4 address");
    memcpy(_buffer, name, length + 1);
    // ".in-addr.arpa" has 13 characters and ".ip6.arpa" 9, so these lengths require at least one
    // character before the suffix; the match ignores case.
    if (length > 13 && endsWith(_buffer, length, v4suffix)) return;
    if (length < 10 || !endsWith(_buffer, length, v6suffix)) throw std::runtime_error(notReverse);
}

size_t Reverse::size() const { return strlen(_buffer); }

int Reverse::version() const
{
    size_t length = size();
    if (length > 13 && endsWith(_buffer, length, v4suffix)) return 4;
    if (length >= 10 && endsWith(_buffer, length, v6suffix)) return 6;
    return 0;
}

Ip Reverse::scanipv4() const
{
    // exactly four decimal labels of at most 255, the last byte first
    in_addr address;
    auto *bytes = reinterpret_cast<uint8_t *>(&address);
    const char *position = _buffer;
    for (int index = 3; index >= 0; --index) {
        unsigned value = 0;
        int digits = 0;
        // The loop stops after four digits so that an overlong label is caught by digits > 3
        // before value can overflow.
        for (; *position >= '0' && *position <= '9' && digits < 4; ++position, ++digits)
            value = value * 10 + unsigned(*position - '0');
        // Every label, the fourth included, must end in a dot; the fourth's dot begins the suffix,
        // which is why the comparison below starts one character back.
        if (digits == 0 || digits > 3 || value > 255 || *position != '.') throw std::runtime_error(notReverse);
        bytes[index] = uint8_t(value);
        ++position;
    }
    // Anything between the four labels and the suffix, such as a fifth label, fails here.
    if (strcasecmp(position - 1, v4suffix) != 0) throw std::runtime_error(notReverse);
    return Ip(address);
}

Ip Reverse::scanipv6() const
{
    // exactly 32 labels of one hexadecimal digit, the low nibble of the last byte first
    uint8_t nibbles[32] = {};
    const char *position = _buffer;
    for (int index = 0; index < 32; ++index) {
        int value = nibble(position[0]);
        if (value < 0 || position[1] != '.') throw std::runtime_error(notReverse);
        nibbles[index] = uint8_t(value);
        position += 2;
    }
    if (strcasecmp(position - 1, v6suffix) != 0) throw std::runtime_error(notReverse);
    in6_addr address;
    for (int byte = 0; byte < 16; ++byte) {
        // nibbles[0] is the low nibble of the last byte, so byte 15 takes nibbles 1 (high) and 0
        // (low), and byte 0 takes nibbles 31 and 30.
        int low = 31 - 2 * byte - 1, high = 31 - 2 * byte;
        address.s6_addr[byte] = uint8_t(nibbles[high] << 4 | nibbles[low]);
    }
    return Ip(address);
}

Ip Reverse::ip() const { return version() == 4 ? scanipv4() : scanipv6(); }

}
