#include "resolver/names/hostname.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include <strings.h>

#include "resolver/jobs/exception.h"
#include "resolver/names/lib_idn.h"
#include "resolver/names/name_conversions.h"
#include "resolver/names/name_length.h"

namespace Zorvane::Dns {

namespace {

constexpr size_t nameRoom = 1025;

bool isAscii(const char *text)
{
    for (; *text; ++text)
        if (static_cast<unsigned char>(*text) >= 0x80) return false;
    return true;
}

[[noreturn]] void idnFailure(Idna_rc code) { throw IdnException(LibIDN::idna_strerror(code)); }

/** the length of a name without its trailing dot */
size_t bare(const char *name)
{
    size_t length = strlen(name);
    return length > 0 && name[length - 1] == '.' ? length - 1 : length;
}

/** a is b or lies below it, ignoring case and a trailing dot (the root contains everything) */
bool sameDomain(const char *a, const char *b)
{
    size_t al = bare(a), bl = bare(b);
    if (bl == 0) return true;
    if (al < bl || strncasecmp(a + al - bl, b, bl) != 0) return false;
    return al == bl || a[al - bl - 1] == '.';
}

// the longest label, and the longest name the quick check below takes
constexpr size_t longestLabel = 63;
constexpr size_t longestPlainName = 253;

/**
 *  A name that libidn gives back unchanged as both forms, strict or not: of
 *  ASCII letters of either case, digits and hyphens in dot-separated labels of 1 to 63
 *  bytes, none beginning or ending with a hyphen or holding two at its third
 *  and fourth byte (where an encoded label has them). Most names a service
 *  calls are such; they need no conversion and its allocations.
 */
bool plain(const char *name)
{
    size_t label = 0, total = 0;
    for (const char *p = name;; ++p, ++total) {
        char c = *p;
        if (c == '.' || c == '\0') {
            if (label == 0 || p[-1] == '-') return false;
            if (c == '\0') return total <= longestPlainName;
            label = 0;
            continue;
        }
        // libidn gives upper-case ASCII back as it is, as it does lower-case: neither costs its budget
        bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric && (c != '-' || label == 0 || (label == 3 && p[-1] == '-'))) return false;
        if (++label > longestLabel) return false;
    }
}

/** a form from libidn until it is handed on */
struct Owned
{
    char *text = nullptr;
    Owned() = default;
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    ~Owned() { free(text); }
    char *release() { return std::exchange(text, nullptr); }
};

int flagsOf(bool strict) { return LibIDN::allowUnassigned | (strict ? LibIDN::useStd3AsciiRules : 0); }

// through the conversions of the message at hand, if any: each distinct name asks libidn once
Idna_rc toAscii(const char *name, char **output, int flags)
{
    return NameConversions::convert(NameConversions::Conversion::ascii, name, flags, output);
}

Idna_rc toUnicode(const char *name, char **output, int flags)
{
    return NameConversions::convert(NameConversions::Conversion::unicode, name, flags, output);
}

// libidn's text for its code, or the message's budget of libidn's work spent
const char *faultOf(Idna_rc code)
{
    return code == NameConversions::spent ? NameConversions::spentText : LibIDN::idna_strerror(code);
}

char *duplicate(const char *text)
{
    if (text == nullptr) return nullptr;
    char *copy = strdup(text);
    if (copy == nullptr) throw std::bad_alloc();
    return copy;
}

}

Hostname::Hostname(const char *name, bool strict)
{
    const char *fault = nullptr;
    convert(name, strict, fault);
    if (fault != nullptr) throw IdnException(fault);
}

Hostname::Hostname(const char *name, bool strict, const char *&fault) { convert(name, strict, fault); }

const char *Hostname::unconvertible(const char *name)
{
    if (!LibIDN::valid()) return "libidn could not be loaded";
    // what libidn says of a label too long, before its cost grows with the name
    if (NameLength::beyondAnyHost(name)) return LibIDN::idna_strerror(LibIDN::invalidLength);
    return nullptr;
}

void Hostname::convert(const char *name, bool strict, const char *&fault)
{
    if (name == nullptr) {
        if (strict) fault = LibIDN::idna_strerror(LibIDN::invalidLength);
        return;
    }
    // a plain name needs no libidn, so that one that could not be loaded refuses only the others
    if (plain(name)) {
        _unicode = _ascii = duplicate(name);
        return;
    }
    if ((fault = unconvertible(name)) != nullptr) return;
    const int flags = flagsOf(strict);
    // freed if a conversion fails or a kept answer's copy finds no memory
    Owned ascii, unicode;
    // under the STD3 rules the ASCII conversion is the check, and the Unicode one refuses nothing it
    // accepts, so that a reader asking only whether the name converts asks libidn once (refusal())
    Idna_rc rc = strict ? toAscii(name, &ascii.text, flags) : 0;
    if (rc == 0) rc = toUnicode(name, &unicode.text, flags);
    // the ASCII form comes from the name given, not from the Unicode form
    if (rc == 0 && !isAscii(unicode.text) && ascii.text == nullptr) rc = toAscii(name, &ascii.text, flags);
    if (rc == NameConversions::spent) {
        // not known to be broken, only not converted: the name keeps its text, marked, and an ASCII form only if
        // that text is one
        _unicode = _ascii = duplicate(name);
        _unconverted = true;
        _withoutAscii = !isAscii(name);
        return;
    }
    if (rc != 0) {
        fault = faultOf(rc);
        return;
    }
    // the strict conversion of a name whose Unicode form is ASCII was only a check
    if (isAscii(unicode.text)) {
        _unicode = _ascii = unicode.release();
        return;
    }
    _unicode = unicode.release();
    _ascii = ascii.release();
}

const char *Hostname::refusal(const char *name, bool strict)
{
    if (name == nullptr || !strict) {
        const char *fault = nullptr;
        const Hostname host(name, strict, fault);
        return fault;
    }
    if (plain(name)) return nullptr;
    if (const char *fault = unconvertible(name)) return fault;
    char *ascii = nullptr;
    const Idna_rc rc = toAscii(name, &ascii, flagsOf(true));
    free(ascii);
    // a name past the message's budget is not refused: it keeps its text
    return rc == 0 || rc == NameConversions::spent ? nullptr : faultOf(rc);
}

Hostname::Hostname(const IpAddress &address)
{
    if (address.version() == 0 || (address.version() == 4 && address.v4()->s_addr == 0) ||
        (address.version() == 6 && IN6_IS_ADDR_UNSPECIFIED(address.v6())))
        throw Exception(Unknown, "Invalid IP address");

    sockaddr_storage storage{};
    socklen_t size;
    if (address.version() == 4) {
        auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_addr = *address.v4();
        size = sizeof(sockaddr_in);
    } else {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = *address.v6();
        size = sizeof(sockaddr_in6);
    }
    char *buffer = static_cast<char *>(malloc(nameRoom));
    if (buffer == nullptr) throw std::bad_alloc();
    int code = getnameinfo(reinterpret_cast<sockaddr *>(&storage), size, buffer, nameRoom, nullptr, 0, 0);
    if (code != 0) {
        free(buffer);
        throw GaiException(code);
    }
    _unicode = _ascii = buffer;
    if (!LibIDN::valid()) return;
    char *unicode = nullptr;
    Idna_rc rc = LibIDN::idna_to_unicode_8z8z(buffer, &unicode, LibIDN::allowUnassigned);
    if (rc != 0) {
        release();
        idnFailure(rc);
    }
    _unicode = unicode;
}

void Hostname::release()
{
    if (_unicode != _ascii) free(_unicode);
    free(_ascii);
    _unicode = _ascii = nullptr;
    _unconverted = _withoutAscii = false;
}

void Hostname::copyFrom(const Hostname &other)
{
    // one allocation when the two forms differ at most in letter case
    bool one = other.shared() || strcasecmp(other._unicode, other._ascii) == 0;
    _ascii = duplicate(other._ascii);
    try {
        _unicode = one ? _ascii : duplicate(other._unicode);
    } catch (...) {
        free(_ascii);
        _ascii = nullptr;
        throw;
    }
    _unconverted = other._unconverted;
    _withoutAscii = other._withoutAscii;
}

Hostname::Hostname(const Hostname &other)
{
    if (other._ascii) copyFrom(other);
}

Hostname::Hostname(Hostname &&other) noexcept
    : _unicode(other._unicode), _ascii(other._ascii), _unconverted(other._unconverted),
      _withoutAscii(other._withoutAscii)
{
    other._unicode = other._ascii = nullptr;
    other._unconverted = other._withoutAscii = false;
}

Hostname &Hostname::operator=(const Hostname &other)
{
    if (this == &other) return *this;
    release();
    if (other._ascii) copyFrom(other);
    return *this;
}

Hostname &Hostname::operator=(Hostname &&other) noexcept
{
    if (this == &other) return *this;
    release();
    _unicode = other._unicode;
    _ascii = other._ascii;
    _unconverted = other._unconverted;
    _withoutAscii = other._withoutAscii;
    other._unicode = other._ascii = nullptr;
    other._unconverted = other._withoutAscii = false;
    return *this;
}

Hostname::~Hostname() { release(); }

const char *Hostname::needAscii() const
{
    if (_withoutAscii) throw UnconvertedName(std::string(NameConversions::spentText) + ": " + _unicode);
    return _ascii;
}

// _ascii is the text of a name without an ASCII form: compared as such, it never meets an ASCII form
bool Hostname::operator<(const Hostname &other) const
{
    if (_withoutAscii != other._withoutAscii) return other._withoutAscii;
    return strcasecmp(_ascii ? _ascii : "", other._ascii ? other._ascii : "") < 0;
}

bool Hostname::same(const Hostname &other) const
{
    if (_withoutAscii != other._withoutAscii) return false;
    return strcasecmp(_ascii ? _ascii : "", other._ascii ? other._ascii : "") == 0;
}

bool Hostname::contains(const Hostname &other) const
{
    if (_withoutAscii || other._withoutAscii || _ascii == nullptr || other._ascii == nullptr) return false;
    return sameDomain(other._ascii, _ascii);
}

}
