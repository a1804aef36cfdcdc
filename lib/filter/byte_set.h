#pragma once
#include <array>

namespace Zorvane::Filter {

/**
 *  The bytes of a C string, the zero byte among them (as strchr finds the
 *  terminator), told by a table: a filter asks once per byte of values of
 *  megabytes, where strchr was a library call per byte. A value object.
 */
class ByteSet
{
private:
    std::array<bool, 256> _members{};

public:
    explicit ByteSet(const char *set)
    {
        _members[0] = true;
        for (; *set != '\0'; ++set) _members[static_cast<unsigned char>(*set)] = true;
    }

    bool operator()(char c) const { return _members[static_cast<unsigned char>(c)]; }
};

}
