/*
 * Parses one SPF term into its kind, qualifier, target domain and prefix lengths or network, then
 * answers the address tests that evaluation needs. The constructor takes off a qualifier, tries
 * the mechanism names in table order, and otherwise parses a modifier. Each parser throws a
 * runtime error with a fixed text on bad syntax.
 */
#include "resolver/spf/term.h"

#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <strings.h>

#include "resolver/spf/cidr.h"
#include "resolver/spf/result.h"

namespace Zorvane::Dns::Spf2::Record {

namespace {

constexpr std::string_view qualifiers = "+-?~";

struct Name
{
    std::string_view name;
    Kind kind;
};

// tried in this order; a name matches only when ':' (or for a and mx '/') or the end follows
constexpr Name mechanisms[] = {{"a", A},     {"mx", Mx},         {"ptr", Ptr},         {"ip4", Ip4},
                               {"ip6", Ip6}, {"exists", Exists}, {"include", Include}, {"all", All}};

// Only a case-insensitive prefix test: "a" also matches "all", so callers check what follows the
// name.
bool named(std::string_view text, std::string_view name)
{
    return text.size() >= name.size() && strncasecmp(text.data(), name.data(), name.size()) == 0;
}

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool nameCharacter(char c) { return letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.'; }

// At least one digit is needed, so a bare trailing '/' is no length.
bool digits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

/**
 *  Where the prefix lengths behind a target domain begin, or the value's
 *  size when it has none: a domain may hold any visible character but '%'
 *  outside its macros, '/' and ':' among them, so a length is only what
 *  follows the last '/' when that is digits ("/24", "//64", "/24//64").
 */
size_t lengthsStart(std::string_view value)
{
    size_t slash = value.rfind('/');
    // With no '/', or a tail that is not all digits, there is no length: "foo.com/x" is a domain
    // as a whole.
    if (slash == std::string_view::npos || !digits(value.substr(slash + 1))) return value.size();
    // A single '/' before the digits: "foo.com/24" gives 7.
    if (slash == 0 || value[slash - 1] != '/') return slash;
    // an IPv6 length; an IPv4 length may stand before it
    size_t six = slash - 1;
    // For "foo.com/24//64", six is 10 and the '/' at 7 is followed by "24", so the lengths start
    // at 7.
    size_t four = six == 0 ? std::string_view::npos : value.rfind('/', six - 1);
    if (four != std::string_view::npos && digits(value.substr(four + 1, six - four - 1))) return four;
    // With no IPv4 length, "foo.com//64" gives 7.
    return six;
}

}

Term::Term(std::string_view text)
{
    if (!text.empty() && qualifiers.find(text[0]) != std::string_view::npos)
        _qualifier = text[0], text.remove_prefix(1);
    for (const Name &candidate : mechanisms) {
        if (!named(text, candidate.name)) continue;
        std::string_view rest = text.substr(candidate.name.size());
        bool lengths = (candidate.kind == A || candidate.kind == Mx) && !rest.empty() && rest[0] == '/';
        // For "all", the name "a" fits first, but its rest "ll" begins with neither ':' nor '/',
        // so the loop goes on to all.
        if (!rest.empty() && rest[0] != ':' && !lengths) continue;
        _kind = candidate.kind;
        mechanism(candidate.name, rest);
        return;
    }
    if (_qualifier != 0) throw std::runtime_error("modifiers with a qualifier are not allowed");
    size_t equals = text.find('=');
    // The value keeps its '=', so modifier() can tell "x=" (size 1) from no '=' at all (empty).
    modifier(text.substr(0, equals), equals == std::string_view::npos ? std::string_view() : text.substr(equals));
}

void Term::mechanism(std::string_view name, std::string_view value)
{
    switch (_kind) {
    case A:
    case Mx: addressed(name, value); return;
    case Ip4:
    case Ip6: network(value, _kind == Ip4 ? 4 : 6); return;
    case All:
        if (!value.empty()) throw std::runtime_error("mechanism all cannot have parameters");
        return;
    case Ptr:
        // A ptr with no value means the evaluated domain; with a value it is parsed like exists
        // and include.
        if (value.empty()) return;
        [[fallthrough]];
    default:
        // A size below 2 covers both no value and a lone ':'.
        if (value.size() < 2) throw std::runtime_error("value missing for mechanism " + std::string(name));
        // the target domain is the whole value: a '/' or anything else in it must be part of a valid name
        _domain.emplace(value.substr(1));
    }
}

void Term::addressed(std::string_view name, std::string_view value)
{
    if (value.empty()) return;
    if (value[0] == ':') {
        if (value.size() < 2) throw std::runtime_error("value missing for mechanism " + std::string(name));
        // lengthsStart counts from after the ':', so 1 is added back: ":foo.com/24" gives end 8,
        // domain "foo.com", and leaves "/24".
        size_t end = lengthsStart(value.substr(1)) + 1;
        _domain.emplace(value.substr(1, end - 1));
        value.remove_prefix(end);
        if (value.empty()) return;
    }
    Cidr::Dual dual(value);
    // Whatever Cidr::Dual does not count in its size is left over and rejected.
    if (dual.size != value.size()) throw std::runtime_error("trailing bytes in mechanism " + std::string(name));
    if (dual.ip4) _ip4 = *dual.ip4;
    if (dual.ip6) _ip6 = *dual.ip6;
}

void Term::network(std::string_view value, int family)
{
    if (value.size() < 2)
        throw std::runtime_error(family == 4 ? "mechanism ip4 with no value" : "mechanism ip6 with no value");
    value.remove_prefix(1);
    size_t slash = value.find('/');
    // inet_pton needs a NUL-terminated text, hence the copy; an IPv4 address fills only the first
    // 4 bytes of _network.
    std::string address(value.substr(0, slash));
    if (inet_pton(family == 4 ? AF_INET : AF_INET6, address.c_str(), _network.data()) != 1)
        throw std::runtime_error("syntax error in ip address");
    if (slash == std::string_view::npos) return;
    std::string_view lengthText = value.substr(slash);
    size_t consumed = 0;
    if (family == 4) {
        Cidr::Ip4 length(lengthText);
        _ip4 = length.length, consumed = length.size;
    } else {
        Cidr::Ip6 length(lengthText);
        _ip6 = length.length, consumed = length.size;
    }
    // The length parser must use up everything from the '/' on.
    if (consumed != lengthText.size()) throw std::runtime_error("trailing characters behind ip4/ip6 mechanism");
}

void Term::modifier(std::string_view name, std::string_view value)
{
    // Names match case-insensitively but must have the same length, so "redirects=x" is an unknown
    // modifier.
    bool redirect = name.size() == 8 && named(name, "redirect");
    bool exp = name.size() == 3 && named(name, "exp");
    if (redirect || exp) {
        _kind = redirect ? Redirect : Exp;
        if (value.size() < 2)
            throw std::runtime_error(redirect ? "value missing for modifier redirect"
                                              : "value missing for modifier exp");
        _domain.emplace(value.substr(1));
        return;
    }
    _kind = Unknown;
    // An empty value means no '=' was written; an empty name means the term began with '='.
    if (value.empty() || name.empty()) throw std::runtime_error("missing '=' for unknown modifier");
    if (!letter(name[0])) throw std::runtime_error("unknown-modifier does not start with alpha");
    for (char c : name)
        if (!nameCharacter(c)) throw std::runtime_error("syntax error in modifier name");
    // only validated: any macro letter is grammatical in a modifier nobody reads
    Macro::String(value.substr(1), true);
}

const char *Term::result() const
{
    switch (_qualifier) {
    case '-': return fail;
    case '~': return softfail;
    case '?': return neutral;
    default: return pass;
    }
}

bool Term::contains(const DNS::Ip &client) const
{
    if (_kind == Ip4) return client.version() == 4 && Cidr::same(client.data(), _network.data(), _ip4);
    return _kind == Ip6 && client.version() == 6 && Cidr::same(client.data(), _network.data(), _ip6);
}

bool Term::matches(const DNS::Ip &client, const DNS::Ip &address) const
{
    // The client's family picks the length: for "a/24//64", an IPv4 client is compared within 24
    // bits and an IPv6 client within 64.
    if (address.version() != client.version()) return false;
    return Cidr::same(client.data(), address.data(), client.version() == 4 ? _ip4 : _ip6);
}

}
