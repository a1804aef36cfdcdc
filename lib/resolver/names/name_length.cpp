#include "resolver/names/name_length.h"

#include <cstring>

namespace Zorvane::Dns {

namespace {

/** the length in bytes of the dot at text, 0 when it is none: '.', or the UTF-8 of U+3002, U+FF0E or U+FF61 */
size_t dotAt(const unsigned char *text)
{
    if (text[0] == '.') return 1;
    static const unsigned char wide[][3] = {{0xE3, 0x80, 0x82}, {0xEF, 0xBC, 0x8E}, {0xEF, 0xBD, 0xA1}};
    for (const auto &dot : wide)
        if (text[0] == dot[0] && text[1] == dot[1] && text[2] == dot[2]) return sizeof dot;
    return 0;
}

/** a byte that starts a character: any but the continuation bytes of UTF-8 */
bool starts(unsigned char byte) { return (byte & 0xC0) != 0x80; }

/** the code point of the character that starts at text, and its length in bytes (a stray byte is one) */
char32_t decode(const unsigned char *text, size_t &length)
{
    const unsigned char lead = text[0];
    length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    char32_t point = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (size_t i = 1; i < length; ++i) {
        // a NUL or any byte that continues nothing ends the character early
        if ((text[i] & 0xC0) != 0x80) {
            length = i;
            return point;
        }
        point = point << 6 | (text[i] & 0x3F);
    }
    return point;
}

/** the blocks of compatibility characters that nameprep widens, and libidn pays dearly for */
bool compatibility(char32_t point)
{
    struct Block
    {
        char32_t first, last;
    };
    // Latin-1's compatibility signs, general punctuation to the math and misc. symbols (letterlike, number
    // forms, enclosed alphanumerics), enclosed CJK and CJK compatibility, presentation forms to the specials,
    // musical symbols, and the enclosed supplements
    static constexpr Block blocks[] = {{0xA0, 0xBF},     {0x2000, 0x2BFF},   {0x3200, 0x33FF},
                                       {0xFB00, 0xFFFF}, {0x1D100, 0x1D1FF}, {0x1F100, 0x1F2FF}};
    for (const Block &block : blocks)
        if (point >= block.first && point <= block.last) return true;
    return false;
}

}

size_t NameLength::work(const char *name)
{
    size_t units = callAsWork;
    for (auto p = reinterpret_cast<const unsigned char *>(name); *p != '\0';) {
        size_t length = 1;
        const char32_t point = *p < 0x80 ? *p : decode(p, length);
        units += point < 0x80 ? 1 : compatibility(point) ? compatibilityAsWork : nonAsciiAsWork;
        p += length;
    }
    return units;
}

size_t NameLength::characters(const char *text)
{
    size_t count = 0;
    for (auto p = reinterpret_cast<const unsigned char *>(text); *p != '\0'; ++p)
        if (starts(*p)) ++count;
    return count;
}

bool NameLength::beyondAnyHost(const char *name)
{
    auto p = reinterpret_cast<const unsigned char *>(name);
    size_t total = 0, label = 0;
    for (;; ++p) {
        // a wide dot's bytes are compared in turn, so none past a NUL is read
        const size_t dot = *p == '\0' ? 0 : dotAt(p);
        if (dot == 0 && *p != '\0') {
            // an ASCII byte is a character of the ASCII form, and so is any other character at least
            if (starts(*p) && ++label > longestLabel) return true;
            continue;
        }
        total += label;
        if (*p == '\0') return total > longestName;
        // the dot is one byte of the ASCII form
        if (++total > longestName) return true;
        p += dot - 1;
        label = 0;
    }
}

}
