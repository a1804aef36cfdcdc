/*
 * Builds and reads the "=XY" escapes of the Q encoding. The constructor writes a byte as two
 * upper-case digits, and decode maps two digits back through a table built at compile time.
 */
#include "filter/mime_hex.h"

#include <array>

namespace Zorvane::Filter {

namespace {

constexpr char upperDigits[] = "0123456789ABCDEF";

// Characters that are not hex digits stay 0 in the zero-filled table, so decode('G', '1') gives 1.
constexpr std::array<unsigned char, 256> values = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 10; ++c) table['0' + c] = static_cast<unsigned char>(c);
    for (int c = 0; c < 6; ++c) {
        table['A' + c] = static_cast<unsigned char>(10 + c);
        table['a' + c] = static_cast<unsigned char>(10 + c);
    }
    return table;
}();

}

MimeHex::MimeHex(char byte)
    : _text{'=', upperDigits[static_cast<unsigned char>(byte) >> 4],
            upperDigits[static_cast<unsigned char>(byte) & 0x0F]}
{}

char MimeHex::decode(char high, char low)
{
    return static_cast<char>((values[static_cast<unsigned char>(high)] * 16 + values[static_cast<unsigned char>(low)]) &
                             0xFF);
}

}
