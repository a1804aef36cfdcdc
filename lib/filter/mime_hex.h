#pragma once
#include <cstddef>

namespace Zorvane::Filter {

/**
 *  One escape of the Q encoding: an equals sign and two upper-case
 *  hexadecimal digits.
 */
class MimeHex
{
private:
    char _text[3];

public:
    explicit MimeHex(char byte);
    virtual ~MimeHex() = default;

    const char *data() const { return _text; }
    static constexpr size_t size = sizeof(_text);

    // the byte that the two digits give
    char byte() const { return decode(_text[1], _text[2]); }

    // the byte of two hexadecimal digits of either case; other characters count as 0
    static char decode(char high, char low);
};

}
