#pragma once
#include "filter/filter.h"

namespace Zorvane::Filter {

// the digits of percent escapes: lowercase
inline constexpr char hexDigits[] = "0123456789abcdef";

/**
 *  Form encoding: ASCII letters, digits and "-._~" pass, a space becomes
 *  "+", every other byte "%" and two lowercase hexadecimal digits.
 */
class UrlEncode : public Filter
{
public:
    explicit UrlEncode(Result *next) : Filter(next) {}

    using Filter::process;
    size_t process(const char *data, size_t size, bool persistent) override;

    /** the size of the encoding of these bytes, found without making it */
    static size_t size(const char *data, size_t size);
};

/**
 *  Writes "%" and the two hexadecimal digits of a byte as one 3-byte block.
 */
class PercentEscape
{
private:
    char _text[3];

public:
    explicit PercentEscape(unsigned char c) : _text{'%', hexDigits[c >> 4], hexDigits[c & 0x0F]} {}
    const char *data() const { return _text; }
    static constexpr size_t size = sizeof(_text);
};

}
