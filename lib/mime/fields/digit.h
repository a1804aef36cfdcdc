#pragma once
#include <cstddef>

namespace Zorvane::Mime {

/**
 *  A run of decimal digits read from the start of a text; a run beyond the
 *  range of int throws the standard out-of-range error.
 */
class Digit
{
private:
    int _value = 0;
    size_t _size = 0;

public:
    Digit(const char *text, size_t length);
    virtual ~Digit() = default;

    int value() const { return _value; }
    size_t size() const { return _size; }
};

}
