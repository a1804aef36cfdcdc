#pragma once
#include "dns/types.h"

namespace DNS {

/** the header bits of a query: a combination of the BIT_ values */
class Bits
{
private:
    int _bits;

public:
    Bits(int bits = BIT_RD) : _bits(bits) {}
    Bits(const Bits &that) = default;
    Bits &operator=(const Bits &that) = default;
    virtual ~Bits() = default;

    bool AD() const { return _bits & BIT_AD; }
    bool CD() const { return _bits & BIT_CD; }
    bool DO() const { return _bits & BIT_DO; }
    bool RD() const { return _bits & BIT_RD; }
    bool dnssec() const { return DO(); }
    int value() const { return _bits; }
};

}
