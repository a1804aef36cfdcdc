#include "mail/results/authentication_property.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

#include "mail/address/domain_part.h"
#include "mail/address/local_part.h"
#include "mail/results/readers.h"
#include "mail/results/value_text.h"
#include "mime/fields/wrapped.h"

namespace Zorvane::Mime {

namespace {

// the missing-character error of the readers
[[noreturn]] void missing(char c) { throw std::runtime_error(std::string("missing ") + c); }

void require(const char *text, size_t length, size_t &at, char c)
{
    if (at >= length || text[at] != c) missing(c);
    ++at;
}

// whether a value may end at the position: the end, a space, a fold, a comment
// or the next result; a domain that runs on into other characters is no domain
bool endsValue(const char *text, size_t length, size_t at)
{
    return at >= length || std::strchr(" \t\r\n(;", text[at]) != nullptr;
}

}

bool AuthenticationProperty::possible(const char *text, size_t length)
{
    size_t end = 0;
    while (end < length && AuthenticationKeyword::character(static_cast<unsigned char>(text[end]))) ++end;
    if (end == 0) return false;
    while (end < length && std::isspace(static_cast<unsigned char>(text[end])) != 0) ++end;
    return end < length && (text[end] == '.' || text[end] == '(');
}

AuthenticationProperty::AuthenticationProperty(const char *text, size_t length)
{
    size_t at = authentication_space(text, length);
    at += AuthenticationKeyword(_ptype, text + at, length - at).consumed();
    at += authentication_space(text + at, length - at);
    require(text, length, at, '.');
    at += authentication_space(text + at, length - at);
    at += AuthenticationKeyword(_property, text + at, length - at).consumed();
    at += authentication_space(text + at, length - at);
    require(text, length, at, '=');
    at += authentication_space(text + at, length - at);
    _consumed = at;
    parse(text + at, length - at, false);
}

AuthenticationProperty::AuthenticationProperty(std::string ptype, std::string property, const std::string &value)
    : _ptype(std::move(ptype)), _property(std::move(property))
{
    if (!AuthenticationKeyword::whole(_ptype) || !AuthenticationKeyword::whole(_property))
        throw std::invalid_argument("property type and name must be keywords");
    parse(value.data(), value.size(), true);
}

bool AuthenticationProperty::parseAddress(const char *text, size_t length, bool strict, size_t &at)
{
    try {
        LocalPart local(text, length);
        size_t end = local.consumed();
        if (end >= length || text[end] != '@') missing('@');
        AuthenticationDomainPart domain(text + end + 1, length - end - 1);
        end += 1 + domain.consumed();
        if (strict && end < length) throw std::runtime_error("did not parse entire buffer");
        if (!endsValue(text, length, end)) throw std::runtime_error("not an address");
        _kind = mailbox;
        _local = local.value();
        _domain = domain.domain();
        _printable = authentication_text(_local, AuthenticationTextKind::localPart) + "@" + _domain;
        at = end;
        return true;
    } catch (const std::exception &) {
        // not a local part at a domain
    }
    if (length > 0 && text[0] == '@') {
        // one character, not a text: g++ 12 at -O3 warns falsely (-Wrestrict) on copying "@"
        _printable.assign(1, '@');
        at = 1;
    }
    try {
        AuthenticationDomainPart domain(text + at, length - at);
        if (strict && at + domain.consumed() < length) throw std::runtime_error("did not parse entire buffer");
        if (!endsValue(text, length, at + domain.consumed())) return false;
        _kind = at > 0 ? atDomain : domainOnly;
        _domain = domain.domain();
        _printable += _domain;
        at += domain.consumed();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

void AuthenticationProperty::parse(const char *text, size_t length, bool strict)
{
    _printable.clear();
    size_t at = 0;
    if (parseAddress(text, length, strict, at)) {
        _consumed += at;
        return;
    }
    _printable.clear();
    _kind = plain;
    if (strict) {
        _value.assign(text, length);
        at = length;
    } else {
        at += AuthenticationValue(_value, text + at, length - at).consumed();
        // an at sign before a value that is no domain stays part of it
        if (at > 0 && text[0] == '@') _value.insert(_value.begin(), '@');
        // a fold or a comment may follow a value as a space does
        if (!endsValue(text, length, at)) throw "not parsable as value";
    }
    _printable = _value;
    _consumed += at;
}

size_t AuthenticationProperty::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    (void)capabilities;
    if (!writable()) return 0;
    size_t count = result->append(_ptype.data(), _ptype.size(), persistent);
    count += result->append(".", 1, true);
    count += result->append(_property.data(), _property.size(), persistent);
    count += result->append("=", 1, true);
    switch (_kind) {
    case plain: return count + write_authentication_text(result, _value, persistent, AuthenticationTextKind::value);
    case mailbox:
        count += write_authentication_text(result, _local, persistent, AuthenticationTextKind::localPart);
        count += result->append("@", 1, true);
        break;
    case atDomain: count += result->append("@", 1, true); break;
    default: break;
    }
    return count + result->append(_domain.data(), _domain.size(), persistent);
}

size_t AuthenticationProperty::encode(const Capabilities &capabilities, Filter::WordWrap *result, bool persistent) const
{
    return encode(capabilities, static_cast<Filter::Result *>(result), persistent);
}

size_t AuthenticationProperty::encode(const Capabilities &capabilities, Filter::LineLength *result,
                                      bool persistent) const
{
    return wrapped(capabilities, result,
                   [&](Filter::WordWrap *wrap) { return encode(capabilities, wrap, persistent); });
}

}
