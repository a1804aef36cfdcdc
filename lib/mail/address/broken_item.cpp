#include "mail/address/broken_item.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>

#include <strings.h>

#include "mime/fields/whitespace.h"

namespace Zorvane::Mime {

namespace {

constexpr size_t npos = size_t(-1);

// the characters that end an atom, as the atom reader has them, less the dot
constexpr char specials[] = "()<>[]:;\\,@\"";

// the classes of a byte, looked up once per byte rather than asked of the C
// library's character classes (a call per byte): a list holds millions of items
enum ByteClass : uint8_t { specialByte = 1, atomicByte = 2, blankByte = 4, ldhByte = 8 };

struct ByteClasses
{
    uint8_t table[256] = {};
    constexpr ByteClasses()
    {
        for (size_t i = 0; i + 1 < sizeof(specials); ++i) table[static_cast<unsigned char>(specials[i])] = specialByte;
        // an atom's bytes: no control, space, dot or special; those above ASCII included
        for (int byte = 0x21; byte < 0x100; ++byte)
            if (byte != 0x7f && byte != '.' && table[byte] == 0) table[byte] = atomicByte;
        for (int byte = 0; byte < 0x100; ++byte)
            if (Whitespace::white(char(byte))) table[byte] |= blankByte;
        for (int byte = '0'; byte <= '9'; ++byte) table[byte] |= ldhByte;
        for (int byte = 'a'; byte <= 'z'; ++byte) {
            table[byte] |= ldhByte;
            table[byte - 'a' + 'A'] |= ldhByte;
        }
        table[static_cast<unsigned char>('-')] |= ldhByte;
    }
};

constexpr ByteClasses byteClasses;

bool of(char c, ByteClass kind) { return (byteClasses.table[static_cast<unsigned char>(c)] & kind) != 0; }

bool special(char c) { return of(c, specialByte); }

bool atomByte(char c) { return of(c, atomicByte); }

bool blank(char c) { return of(c, blankByte); }

size_t skipBlank(const char *text, size_t span, size_t at)
{
    while (at < span && blank(text[at])) ++at;
    return at;
}

// whether a part of an item holds no comment, quoted string or escape
bool plain(const char *text, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i)
        if (text[i] == '(' || text[i] == '"' || text[i] == '\\') return false;
    return true;
}

// whether the part before the at sign cannot be a local part, maybe after
// a display name and "<"; opening tells whether that "<" is there
bool brokenLeft(const char *text, size_t at, bool &opening)
{
    size_t start = 0;
    opening = false;
    for (size_t i = 0; i < at; ++i) {
        if (!special(text[i])) continue;
        // the display name ends at its first special: only "<" lets an address follow
        if (text[i] != '<' || opening) return true;
        opening = true;
        start = i + 1;
    }
    // a dot right before the at sign leaves an empty word
    if (at > start && text[at - 1] == '.') return true;
    return skipBlank(text, at, start) == at;
}

// whether an address literal, the text between its brackets, is no
// numeric address for certain: a bracket, backslash or unprintable byte,
// an address after the "ipv6:" prefix that starts with no hexadecimal digit
// or colon, or one without it that starts with no digit or holds a colon
// (a literal with spaces, which the reader drops, is left to it)
bool brokenLiteral(const char *text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (std::isprint(byte) == 0 || byte == '[' || byte == '\\') return true;
        if (byte == ' ') return false;
    }
    if (length >= 5 && strncasecmp(text, "ipv6:", 5) == 0)
        return length == 5 || !(std::isxdigit(static_cast<unsigned char>(text[5])) != 0 || text[5] == ':');
    return length == 0 || std::isdigit(static_cast<unsigned char>(text[0])) == 0 ||
           std::memchr(text, ':', length) != nullptr;
}

// whether a label of a host name is refused by the STD3 rules IDNA checks
// host names by, for certain: an ASCII label holding a character other than
// a letter, digit or hyphen, or beginning or ending with a hyphen (a label
// with other bytes is left to the reader)
bool refusedLabel(const char *label, size_t length)
{
    bool ldh = true;
    for (size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(label[i]);
        if (byte >= 0x80) return false;
        ldh = ldh && of(label[i], ldhByte);
    }
    return length > 0 && (!ldh || label[0] == '-' || label[length - 1] == '-');
}

// the end of the domain after the at sign (white space after it
// included), or npos when it is certainly none
size_t domainEnd(const char *text, size_t span, size_t at)
{
    size_t end = skipBlank(text, span, at + 1);
    if (end < span && text[end] == '[') {
        const void *close = std::memchr(text + end, ']', span - end);
        // a literal that runs past the stop holds it, and no address does
        if (close == nullptr) return npos;
        const size_t closing = size_t(static_cast<const char *>(close) - text);
        if (brokenLiteral(text + end + 1, closing - end - 1)) return npos;
        return skipBlank(text, span, closing + 1);
    }
    const size_t name = end;
    while (end < span) {
        const size_t atom = end;
        while (end < span && atomByte(text[end])) ++end;
        if (refusedLabel(text + atom, end - atom)) return npos;
        if (end == atom || end >= span || text[end] != '.') break;
        ++end;
    }
    return end == name ? npos : skipBlank(text, span, end);
}

// whether the part after the at sign cannot be a domain followed by the
// stop; opening tells whether "<" came before it, maybe whether it is unknown
bool brokenRight(const char *text, size_t span, size_t at, std::optional<bool> opening)
{
    size_t end = domainEnd(text, span, at);
    if (end == npos) return true;
    const bool closed = end < span && text[end] == '>' && end + 1 == span;
    if (!opening) return end != span && !closed;
    return *opening ? !closed : end != span;
}

}

bool broken_mailbox(const char *text, size_t span)
{
    const void *sign = std::memchr(text, '@', span);
    if (sign == nullptr) return true;
    // with one at sign, an address read is split there: the domain after it
    // is told when it is plain, whatever stands before it
    const size_t at = size_t(static_cast<const char *>(sign) - text);
    if (std::memchr(text + at + 1, '@', span - at - 1) != nullptr || !plain(text, at + 1, span)) return false;
    if (!plain(text, 0, at)) return brokenRight(text, span, at, std::nullopt);
    bool opening = false;
    return brokenLeft(text, at, opening) || brokenRight(text, span, at, opening);
}

bool broken_target(const char *text, size_t span)
{
    return std::memchr(text, ':', span) == nullptr && broken_mailbox(text, span);
}

}
