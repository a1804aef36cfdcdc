/*
 * Parses a parameter key. The constructor walks name bytes, which are checked against a table
 * built at compile time, and at each asterisk after the first byte asks suffix whether an RFC 2231
 * suffix ending at an equals sign follows. Only a suffix that reads sets the flags, section and
 * size.
 */
#include "mime/fields/param_key.h"

#include <climits>
#include <cstring>
#include <stdexcept>

#include <strings.h>

namespace Zorvane::Mime {

namespace {

// the RFC 2045 specials, space and tab
constexpr char excluded[] = "()<>@,;:\\\"/[]?= \t";

// the bytes of a name: 7-bit, no control character, none excluded; looked
// up once per byte, as a list may hold millions of names
struct NameBytes
{
    bool table[256] = {};
    constexpr NameBytes()
    {
        for (int byte = 0x20; byte < 0x7f; ++byte) table[byte] = true;
        // sizeof counts the closing NUL, which the i + 1 bound leaves out.
        for (size_t i = 0; i + 1 < sizeof(excluded); ++i) table[static_cast<unsigned char>(excluded[i])] = false;
    }
};

constexpr NameBytes nameBytes;

bool nameCharacter(char c) { return nameBytes.table[static_cast<unsigned char>(c)]; }

bool digit(char c) { return c >= '0' && c <= '9'; }

constexpr char fault[] = "invalid parameter key";

}

bool ParamKey::suffix(const char *text, size_t length, size_t position)
{
    size_t end = position + 1;
    unsigned section = 0;
    while (end < length && digit(text[end])) {
        unsigned value = static_cast<unsigned>(text[end] - '0');
        // a section number past the range stays at the largest number
        section = section > (UINT_MAX - value) / 10 ? UINT_MAX : section * 10 + value;
        ++end;
    }
    bool digits = end > position + 1;
    bool extended = false;
    if (digits && end < length && text[end] == '*') {
        extended = true;
        ++end;
    }
    if (end >= length || text[end] != '=') return false;
    // A bare "*=" has no digits, so it marks the value extended and not sectioned.
    if (!digits && !extended) extended = true;
    _sectioned = digits;
    _extended = extended;
    _section = section;
    _size = end;
    return true;
}

ParamKey::ParamKey(const char *text, size_t length) : _text(text)
{
    size_t position = 0;
    while (position < length) {
        // The suffix is tried before the byte test because '*' is itself a name character, so an
        // asterisk with no suffix after it stays in the name: "a*b=" keeps a*b as the name.
        if (text[position] == '*' && position > 0 && suffix(text, length, position)) break;
        if (!nameCharacter(text[position])) break;
        ++position;
    }
    if (position == 0) throw std::runtime_error(fault);
    _name = position;
    // _size is still 0 only when no suffix was read; the key then ends with the name.
    if (_size == 0) _size = position;
}

bool ParamKey::starts(const char *text, size_t length) { return length > 0 && nameCharacter(text[0]); }

bool ParamKey::equals(const char *name, size_t length) const
{
    return length == _name && strncasecmp(name, _text, length) == 0;
}

}
