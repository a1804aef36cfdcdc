#pragma once
#include <cstddef>
#include <cstdint>

namespace Zorvane::Dns {

/** a prefix length of an address family (4 or 6) */
class IpMask
{
private:
    uint8_t _family;
    uint8_t _length;

public:
    /** the full length of the family */
    explicit IpMask(uint8_t family = 4);

    /**
     *  The prefix length in decimal digits; no text means the full length,
     *  and a value beyond it is cut to it. Anything but digits (a sign, a
     *  letter, a space) throws "invalid prefix length": a mistyped mask must
     *  never widen a range to every address.
     */
    IpMask(uint8_t family, const char *text, size_t length);

    virtual ~IpMask() = default;

    uint8_t family() const { return _family; }
    uint8_t length() const { return _length; }

    /** 32 for IPv4, 128 otherwise */
    static uint8_t full(uint8_t family) { return family == 4 ? 32 : 128; }
};

}
