#include "mime/fields/atom.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

#include "mime/fields/whitespace.h"

namespace Zorvane::Mime {

namespace {

// the characters besides space, controls and NUL that end an atom
constexpr char specials[] = "()<>[]:;\\,.@\"";

bool ends(char c)
{
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) return false;
    return c == ' ' || std::iscntrl(byte) || std::memchr(specials, c, sizeof(specials) - 1);
}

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
