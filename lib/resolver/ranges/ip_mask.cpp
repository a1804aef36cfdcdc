/*
 * Parses a decimal prefix length whose bound and default are the family's full length.
 */
#include "resolver/ranges/ip_mask.h"

#include <stdexcept>

namespace Zorvane::Dns {

IpMask::IpMask(uint8_t family) : _family(family), _length(full(family)) {}

IpMask::IpMask(uint8_t family, const char *text, size_t length) : IpMask(family)
{
    if (length == 0) return;
    unsigned value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') throw std::runtime_error("invalid prefix length");
        value = value * 10 + unsigned(text[i] - '0');
        // checked at every digit, so that a long text cannot overflow
        if (value > _length) throw std::runtime_error("invalid prefix length");
    }
    // The value has been checked against the full length (at most 128), so it fits in uint8_t.
    _length = uint8_t(value);
}

}
