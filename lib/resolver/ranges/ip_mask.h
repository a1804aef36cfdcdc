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
     *  The prefix length in decimal digits; no text means the full length.
     *  Anything but digits (a sign, a letter, a space) and a value beyond
     *  the full length throw "invalid prefix length": a mistyped mask must
     *  never widen a range to every address nor narrow it to one.
     */
    IpMask(uint8_t family, const char *text, size_t length);

    virtual ~IpMask() = default;

    uint8_t family() const { return _family; }
    uint8_t length() const { return _length; }

    /** 32 for IPv4, 128 otherwise */
    static uint8_t full(uint8_t family) { return family == 4 ? 32 : 128; }
};

}
