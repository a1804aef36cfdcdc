#include "mail/address/domain_part.h"

#include <cctype>
#include <stdexcept>

#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>

#include "mime/fields/atom.h"
#include "mime/fields/whitespace.h"
#include "resolver/jobs/exception.h"

namespace Zorvane::Mime {

namespace {

constexpr char ipv6Prefix[] = "[ipv6:";
constexpr size_t ipv6PrefixSize = sizeof(ipv6Prefix) - 1;

// the literal's address must be numeric and of the family its prefix names
void checkLiteral(const std::string &literal)
{
    bool six = literal.size() > ipv6PrefixSize - 1 && strncasecmp(literal.c_str(), ipv6Prefix, ipv6PrefixSize) == 0;
    std::string address = literal.substr(six ? ipv6PrefixSize : 1);
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    int code = getaddrinfo(address.c_str(), nullptr, &hints, &list);
    if (code != 0) throw Dns::GaiException(code);
    int family = list->ai_family;
    if (family != AF_INET && family != AF_INET6) throw Dns::GaiException(EAI_FAMILY, list);
    freeaddrinfo(list);
    if (!six && family == AF_INET6) throw std::runtime_error("not an ipv4 address");
    if (six && family == AF_INET) throw std::runtime_error("not an ipv6 address, but ipv6: prefix used");
}

bool printable(char c) { return std::isprint(static_cast<unsigned char>(c)) != 0; }

}

DomainPart::DomainPart(const char *text, size_t length)
{
    size_t position = Whitespace(text, length, true).size();
    if (position >= length) throw std::runtime_error("empty domain part");
    if (text[position] == '[') position += readLiteral(text + position, length - position);
    else position += readName(text + position, length - position);
    _consumed = position;
}

size_t DomainPart::readLiteral(const char *text, size_t length)
{
    _domain.assign(1, '[');
    size_t position = 1;
    while (true) {
        if (position >= length) throw std::runtime_error("unfinished domain literal");
        char c = text[position++];
        if (c == ']') break;
        if (!printable(c) || c == '[' || c == '\\') throw std::runtime_error("invalid character in email address");
        if (c != ' ') _domain += c;
    }
    position += Whitespace(text + position, length - position, true).size();
    checkLiteral(_domain);
    _domain += ']';
    return position;
}

size_t DomainPart::readName(const char *text, size_t length)
{
    size_t position = 0;
    while (position < length) {
        Atom atom(text + position, length - position, false);
        if (atom.length() == 0) break;
        _domain.append(atom.data(), atom.length());
        position += atom.size();
        if (position >= length || text[position] != '.') break;
        _domain += '.';
        ++position;
    }
    if (_domain.empty()) throw std::runtime_error("invalid domain name");
    return position + Whitespace(text + position, length - position, true).size();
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
    if (domain.find('.') == std::string::npos || domain.front() == '.' || domain.back() == '.')
        throw std::runtime_error("invalid domain part");
    _consumed = end;
    _domain = std::move(domain);
}

}
