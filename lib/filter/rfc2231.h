#pragma once
#include "filter/hex_encode.h"

namespace Zorvane::Filter {

/**
 *  Percent-encoding of RFC 2231 parameter values: every byte that is not
 *  printable ASCII, and space, asterisk, apostrophe, percent sign and the
 *  RFC 2045 specials, becomes "%" and two lowercase hexadecimal digits.
 */
class Rfc2231 : public HexEncode
{
public:
    static constexpr const char *encoded = " *'%()<>@,;:\\\"/[]?=";

    explicit Rfc2231(Result *next) : HexEncode(next, encoded) {}
    ~Rfc2231() override = default;
};

}
