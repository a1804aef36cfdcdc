#include "mime/fields/atom.h"

#include <stdexcept>

#include "mime/fields/whitespace.h"

namespace Zorvane::Mime {

namespace {

// the characters besides space, controls and NUL that end an atom
constexpr char specials[] = "()<>[]:;\\,.@\"";

// the bytes that end an atom, looked up once per byte: an address list
// reads millions of atoms
struct Enders
{
    bool table[256] = {};
    constexpr Enders()
    {
        for (int byte = 0; byte < 0x20; ++byte) table[byte] = true;
        table[0x7f] = table[static_cast<unsigned char>(' ')] = true;
        for (size_t i = 0; i + 1 < sizeof(specials); ++i) table[static_cast<unsigned char>(specials[i])] = true;
    }
};

constexpr Enders enders;

bool ends(char c) { return enders.table[static_cast<unsigned char>(c)]; }

}

Atom::Atom(const char *text, size_t length, bool cfws)
{
    const char *fault = nullptr;
    *this = Atom(text, length, cfws, fault);
    if (fault != nullptr) throw std::runtime_error(fault);
}

Atom::Atom(const char *text, size_t length, bool cfws, const char *&fault) : _text(text)
{
    if (cfws) _before = Whitespace::measure(text, length, true, fault);
    if (fault != nullptr) return;
    size_t end = _before;
    while (end < length && !ends(text[end])) {
        if (static_cast<unsigned char>(text[end]) >= 0x80) _ascii = false;
        ++end;
    }
    if (cfws) _after = Whitespace::measure(text + end, length - end, true, fault);
    _size = end + _after;
}

}
