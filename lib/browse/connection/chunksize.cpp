/*
 * Parses a chunk-size line into a 64-bit value from its hexadecimal digits, then refuses anything
 * after them except white space followed by a ";" extension free of control characters other than
 * tab.
 */
#include "browse/connection/chunksize.h"

#include <stdexcept>

namespace Zorvane::Browse {

namespace {

constexpr unsigned char firstPrintable = 0x20;
constexpr unsigned char deleteCharacter = 0x7F;

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

[[noreturn]] void invalid() { throw std::runtime_error("invalid chunk size"); }

}

Chunksize::Chunksize(const char *data, size_t size)
{
    size_t digits = 0;
    for (int digit; digits < size && (digit = hexDigit(data[digits])) >= 0; ++digits) {
        // Checked before the shift, so a 17th digit throws even when leading zeros keep the value
        // small.
        if (digits == maximumDigits) invalid();
        _value = _value << 4 | uint64_t(digit);
    }
    if (digits == 0) invalid();
    size_t p = digits;
    while (p < size && (data[p] == ' ' || data[p] == '\t')) ++p;
    if (p == size) {
        // White space without a ";" is refused: "1a" gives 26, but "1a " throws.
        if (p != digits) invalid();
        return;
    }
    if (data[p] != ';') invalid();
    for (++p; p < size; ++p) {
        unsigned char c = static_cast<unsigned char>(data[p]);
        if ((c < firstPrintable && c != '\t') || c == deleteCharacter) invalid();
    }
}

}
