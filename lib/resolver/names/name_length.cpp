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

/** the fewest characters of the ASCII form a label of so many bytes can have */
size_t fewest(size_t bytes, bool ascii)
{
    return ascii ? bytes : (bytes + NameLength::widestCharacter - 1) / NameLength::widestCharacter;
}

}

bool NameLength::beyondAnyHost(const char *name)
{
    auto p = reinterpret_cast<const unsigned char *>(name);
    size_t total = 0, label = 0;
    bool ascii = true;
    for (;; ++p) {
        // a wide dot's bytes are compared in turn, so none past a NUL is read
        const size_t dot = *p == '\0' ? 0 : dotAt(p);
        if (dot == 0 && *p != '\0') {
            ascii = ascii && *p < 0x80;
            ++label;
            if (label > longestLabel * widestCharacter) return true;
            continue;
        }
        const size_t characters = fewest(label, ascii);
        if (characters > longestLabel) return true;
        total += characters;
        if (*p == '\0') return total > longestName;
        // the dot is one byte of the ASCII form
        if (++total > longestName) return true;
        p += dot - 1;
        label = 0;
        ascii = true;
    }
}

}
