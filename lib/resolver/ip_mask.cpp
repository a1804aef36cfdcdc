#include "resolver/ip_mask.h"
#include <stdexcept>

namespace Zorvane::Dns {

IpMask::IpMask(uint8_t family) : _family(family), _length(full(family)) {}

IpMask::IpMask(uint8_t family, const char *text, size_t length) : IpMask(family)
{
    if (length == 0) return;
    unsigned value = 0;
    for (size_t i = 0; i < length; ++i)
    {
        if (text[i] < '0' || text[i] > '9') throw std::runtime_error("invalid prefix length");
        // saturate: every value beyond the full length ends up as the full length
        if (value <= _length) value = value * 10 + unsigned(text[i] - '0');
    }
    if (value < _length) _length = uint8_t(value);
}

}
