/*
 * Converts hex text to bytes and back. bytes() reads digits in pairs and skips whitespace. hex()
 * writes upper-case pairs separated by spaces, and hexDigits() writes lower-case pairs with no
 * separator.
 */
#include "support/hex.h"
#include <cctype>
#include <stdexcept>

namespace Support {

namespace {

int digitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument(std::string("not a hex digit: '") + c + "'");
}

}

std::string bytes(const std::string &hex)
{
    std::string out;
    // high holds the first digit of a pair, or -1 when no digit is pending.
    int high = -1;
    for (char c : hex) {
        // Whitespace is skipped even between the two digits of a pair, so "0 A" gives the same
        // byte as "0A".
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        int value = digitValue(c);
        if (high < 0) high = value;
        else {
            // For "0A", high is 0 and value is 10, which gives byte 0x0A. For "ff", the result is
            // 0xF0 | 0xF = 255, stored as a char.
            out += static_cast<char>(high << 4 | value);
            high = -1;
        }
    }
    // In "ABC", the C is left without a partner, so the input is refused.
    if (high >= 0) throw std::invalid_argument("odd number of hex digits");
    return out;
}

std::string hex(const void *data, size_t size)
{
    static const char digits[] = "0123456789ABCDEF";
    const auto *bytes = static_cast<const unsigned char *>(data);
    std::string out;
    // Each byte takes two digits and one separator, so size * 3 is enough.
    out.reserve(size * 3);
    for (size_t i = 0; i < size; ++i) {
        // For {0x01, 0xAB} the result is "01 AB", with no separator before the first byte or after
        // the last.
        if (i) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

std::string hex(const std::string &bytes) { return hex(bytes.data(), bytes.size()); }

std::string hexDigits(const void *data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    const auto *bytes = static_cast<const unsigned char *>(data);
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

}
