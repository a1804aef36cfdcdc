#pragma once
#include "filter/filter.h"

namespace Zorvane::Filter {

/**
 *  Decodes "%" and two hexadecimal digits into one byte, with the state kept
 *  across blocks. Digits are not validated: other characters yield the byte
 *  that the digit rule gives them; an unfinished escape at the end of the
 *  stream yields nothing. Base of UrlDecode and HexDecode.
 */
class PercentDecode : public Filter
{
private:
    enum State : int { plain = 0, afterPercent = 1, afterFirstDigit = 2 };

    // whether "+" decodes to a space
    bool _plus;
    char _first = 0;
    int _state = plain;

protected:
    PercentDecode(Result *next, bool plus) : Filter(next), _plus(plus) {}

public:
    using Filter::process;
    size_t process(const char *data, size_t size, bool persistent) override;
};

/**
 *  Form decoding: escapes, and "+" as a space.
 */
class UrlDecode : public PercentDecode
{
public:
    explicit UrlDecode(Result *next) : PercentDecode(next, true) {}
};

/**
 *  Escape decoding without the "+" rule.
 */
class HexDecode : public PercentDecode
{
public:
    explicit HexDecode(Result *next) : PercentDecode(next, false) {}
};

}
