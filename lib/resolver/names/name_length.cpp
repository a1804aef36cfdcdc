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
