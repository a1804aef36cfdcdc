/*
 * Classifies a text by how it may be written unquoted. A table gives the classes each byte allows,
 * and process ANDs the mask with that entry. process also clears the dot-atom bit on a leading or
 * doubled full stop, and the text constructor clears it for a trailing one.
 */
#include "mime/fields/formatting.h"

#include <array>
#include <cstring>

namespace Zorvane::Mime {

namespace {

constexpr unsigned long ascii = Formatting::asciiBit;
constexpr unsigned long atom = Formatting::atomBit;
constexpr unsigned long phrase = Formatting::phraseBit;
constexpr unsigned long param = Formatting::paramBit;
constexpr unsigned long dotted = Formatting::dottedatomBit;

// the classes that each byte allows
constexpr std::array<unsigned char, 256> classes = [] {
    // Control bytes and DEL keep zero, so any one of them clears every class.
    std::array<unsigned char, 256> table{};
    for (int c = 0x20; c < 0x7F; ++c) table[c] = ascii;
    // Bytes of 0x80 and above fail only the ascii class.
    for (int c = 0x80; c < 0x100; ++c) table[c] = atom | phrase | param | dotted;
    // Later lines overwrite earlier ones: digits, letters and the listed symbols allow all five
    // classes, then the full stop, comma, "/?=" and space get narrower sets.
    for (int c = '0'; c <= '9'; ++c) table[c] = Formatting::all;
    for (int c = 'a'; c <= 'z'; ++c) table[c] = Formatting::all;
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = Formatting::all;
    for (const char *p = "~`!#$%^&*-_+{}|'"; *p; ++p) table[static_cast<unsigned char>(*p)] = Formatting::all;
    table['.'] = ascii | param | dotted;
    table[','] = ascii;
    for (const char *p = "/?="; *p; ++p) table[static_cast<unsigned char>(*p)] = ascii | atom | phrase | dotted;
    table[' '] = ascii | phrase;
    return table;
}();

}

Formatting::Formatting(const char *text, size_t length)
{
    for (size_t i = 0; i < length; ++i) process(text[i]);
    // A text ending in a full stop, such as "a.", is no dot-atom.
    if (length > 0 && text[length - 1] == '.') _mask &= ~dottedatomBit;
}

void Formatting::process(char c)
{
    _mask &= classes[static_cast<unsigned char>(c)];
    // A full stop that comes first or follows another, as in ".a" or "a..b", also breaks the
    // dot-atom.
    if (c == '.' && (_empty || _previous == '.')) _mask &= ~dottedatomBit;
    _previous = c;
    _empty = false;
}

}
