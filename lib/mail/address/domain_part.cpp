/*
 * Reads the domain of an address from the start of a text. Leading white space is measured off
 * first, then either a bracketed literal or a dotted name of atoms is collected into _domain, and
 * trailing white space is consumed. Failures are recorded in a Fault, which the throwing
 * constructor raises afterwards. A literal's address is checked with a numeric-only getaddrinfo
 * against the family its prefix names. A separate, stricter parser serves authentication values
 * and throws directly.
 */
#include "mail/address/domain_part.h"

#include <cctype>
#include <stdexcept>

#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>

#include "mime/fields/atom.h"
#include "mime/fields/whitespace.h"

namespace Zorvane::Mime {

namespace {

// the room a cleared part keeps: a host name at its longest, in UTF-8
constexpr size_t keptRoom = 1024;

constexpr char ipv6Prefix[] = "[ipv6:";
constexpr size_t ipv6PrefixSize = sizeof(ipv6Prefix) - 1;

// the literal's address must be numeric and of the family its prefix names
void checkLiteral(const std::string &literal, Fault &fault)
{
    // The comparison ignores case, so "[IPv6:2001:db8::1" matches. The address then starts after
    // the six-byte prefix; otherwise it starts after the opening bracket.
    bool six = literal.size() > ipv6PrefixSize - 1 && strncasecmp(literal.c_str(), ipv6Prefix, ipv6PrefixSize) == 0;
    const char *address = literal.c_str() + (six ? ipv6PrefixSize : 1);
    addrinfo hints{};
    // Numeric only, so no name lookup is made and a host name inside brackets fails here.
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    int code = getaddrinfo(address, nullptr, &hints, &list);
    if (code != 0) return fault.gai(code);
    int family = list->ai_family;
    freeaddrinfo(list);
    if (family != AF_INET && family != AF_INET6) return fault.gai(EAI_FAMILY);
    if (!six && family == AF_INET6) return fault.text("not an ipv4 address");
    if (six && family == AF_INET) return fault.text("not an ipv6 address, but ipv6: prefix used");
}

bool printable(char c) { return std::isprint(static_cast<unsigned char>(c)) != 0; }

// Returns 0 so that a reading method can hand it straight back as its consumed count.
size_t refuse(Fault &fault, const char *why)
{
    fault.text(why);
    return 0;
}

}

DomainPart::DomainPart(const char *text, size_t length)
{
    Fault fault;
    read(text, length, fault);
    fault.raise();
}

DomainPart::DomainPart(const char *text, size_t length, Fault &fault) { read(text, length, fault); }

void DomainPart::clear()
{
    // a part kept for many reads holds no more than a short domain's room after a long one
    if (_domain.capacity() > keptRoom) std::string().swap(_domain);
    _domain.clear();
    _consumed = 0;
}

void DomainPart::read(const char *text, size_t length, Fault &fault)
{
    const char *broken = nullptr;
    size_t position = Whitespace::measure(text, length, true, broken);
    if (broken != nullptr) return fault.text(broken);
    // Text that holds only white space leaves nothing to read as a domain.
    if (position >= length) return fault.text("empty domain part");
    if (text[position] == '[') position += readLiteral(text + position, length - position, fault);
    else position += readName(text + position, length - position, fault);
    // On any fault _consumed keeps its previous value and is never set from a partial read.
    if (!fault) _consumed = position;
}

size_t DomainPart::readLiteral(const char *text, size_t length, Fault &fault)
{
    _domain.assign(1, '[');
    size_t position = 1;
    while (true) {
        if (position >= length) return refuse(fault, "unfinished domain literal");
        char c = text[position++];
        if (c == ']') break;
        // A nested bracket, a backslash or a non-printable byte refuses the literal.
        if (!printable(c) || c == '[' || c == '\\') return refuse(fault, "invalid character in email address");
        if (c != ' ') _domain += c;
    }
    const char *broken = nullptr;
    position += Whitespace::measure(text + position, length - position, true, broken);
    if (broken != nullptr) return refuse(fault, broken);
    // This runs before the closing bracket is added, so getaddrinfo sees the address with no
    // trailing bracket.
    checkLiteral(_domain, fault);
    _domain += ']';
    return position;
}

size_t DomainPart::readName(const char *text, size_t length, Fault &fault)
{
    size_t position = 0;
    while (position < length) {
        Atom atom(text + position, length - position, false);
        if (atom.length() == 0) break;
        // Appends rather than assigns, so the part must be empty before it is read. For "a.b" the
        // loop runs twice.
        _domain.append(atom.data(), atom.length());
        position += atom.size();
        if (position >= length || text[position] != '.') break;
        _domain += '.';
        ++position;
    }
    if (_domain.empty()) return refuse(fault, "invalid domain name");
    const char *broken = nullptr;
    position += Whitespace::measure(text + position, length - position, true, broken);
    if (broken != nullptr) return refuse(fault, broken);
    return position;
}

AuthenticationDomainPart::AuthenticationDomainPart(const char *text, size_t length)
{
    size_t end = 0;
    while (end < length) {
        auto c = static_cast<unsigned char>(text[end]);
        if (!(c < 0x80 && (std::isalnum(c) || c == '-' || c == '.'))) break;
        ++end;
    }
    std::string domain(text, end);
    // An empty run fails the first test, so front() and back() are only reached on a non-empty
    // string.
    if (domain.find('.') == std::string::npos || domain.front() == '.' || domain.back() == '.')
        throw std::runtime_error("invalid domain part");
    _consumed = end;
    _domain = std::move(domain);
}

}
