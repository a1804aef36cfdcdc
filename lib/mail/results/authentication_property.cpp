#include "mail/results/authentication_property.h"

#include <cctype>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "mail/address/domain_part.h"
#include "mail/address/local_part.h"
#include "mail/results/readers.h"
#include "mail/results/value_text.h"
#include "mime/fields/atom.h"
#include "mime/fields/wrapped.h"

namespace Zorvane::Mime {

namespace {

// the missing-character error of the readers
[[noreturn]] void missing(char c) { throw std::runtime_error(std::string("missing ") + c); }

// whether a value may end at the position: the end, a space, a fold, a comment
// or the next result; a domain that runs on into other characters is no domain
bool endsValue(const char *text, size_t length, size_t at)
{
    return at >= length || std::strchr(" \t\r\n(;", text[at]) != nullptr;
}

bool blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// the length of the keyword at the start of the text; 0 for none or one that ends in "-"
size_t keyword(const char *text, size_t length)
{
    size_t end = 0;
    while (end < length && AuthenticationKeyword::character(static_cast<unsigned char>(text[end]))) ++end;
    return end > 0 && text[end - 1] == '-' ? 0 : end;
}

// false where the local-part reader, then the at sign, must fail: a value
// that is a plain word or a domain costs no exception. Comments, quoted
// strings and white space are left to the reader.
bool mailboxPossible(const char *text, size_t length)
{
    // white space around an atom is the local-part reader's too; comments
    // and quoted strings are left to it
    auto blanks = [&](size_t at) {
        while (at < length && blank(text[at])) ++at;
        return at;
    };
    size_t at = 0;
    while (at < length) {
        at = blanks(at);
        if (at >= length) return false;
        if (text[at] == '"' || text[at] == '(') return true;
        Atom atom(text + at, length - at, false);
        if (atom.size() == 0) return false;
        at = blanks(at + atom.size());
        if (at >= length) return false;
        if (text[at] == '(') return true;
        if (text[at] != '.') return text[at] == '@';
        ++at;
    }
    return false;
}

// whether the domain reader reads a domain at the start of the text (letters,
// digits, "-" and ".", holding a dot and neither starting nor ending with one)
bool domainPossible(const char *text, size_t length)
{
    size_t end = 0;
    bool dot = false;
    while (end < length) {
        auto c = static_cast<unsigned char>(text[end]);
        if (!(c < 0x80 && (std::isalnum(c) || c == '-' || c == '.'))) break;
        dot = dot || c == '.';
        ++end;
    }
    return dot && text[0] != '.' && text[end - 1] != '.';
}

// whether the value at the start of the text (after an at sign) is a quoted
// string that never ends, which its reader throws for
bool quotedNeverEnds(const char *text, size_t length)
{
    const size_t at = length > 0 && text[0] == '@' ? 1 : 0;
    const char *fault = nullptr;
    return at < length && text[at] == '"' && AuthenticationValue::broken(text + at, length - at, fault);
}

uint32_t offset(size_t value)
{
    if (value > std::numeric_limits<uint32_t>::max()) throw std::length_error("property value beyond 4 GiB");
    return uint32_t(value);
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

AuthenticationProperty::AuthenticationProperty(const char *text, size_t length) { read(text, length, true); }

bool AuthenticationProperty::read(const char *text, size_t length, AuthenticationProperty &out)
{
    out = AuthenticationProperty();
    return out.read(text, length, false);
}

bool AuthenticationProperty::read(const char *text, size_t length, bool throwing)
{
    // a comment anywhere before the value: the readers decide; one that
    // never ends throws only when throwing
    auto space = [&](size_t at) {
        if (!throwing && at < length && text[at] != '(') {
            while (at < length && blank(text[at])) ++at;
            if (at >= length || text[at] != '(') return at;
        }
        if (throwing) return at + authentication_space(text + at, length - at);
        const char *fault = nullptr;
        at += authentication_space(text + at, length - at, fault);
        return fault == nullptr ? at : std::string::npos;
    };
    auto word = [&](size_t at, std::string &out) {
        if (at == std::string::npos) return at;
        if (!throwing) {
            const size_t size = keyword(text + at, length - at);
            if (size == 0) return std::string::npos;
            out.assign(text + at, size);
            return at + size;
        }
        return at + AuthenticationKeyword(out, text + at, length - at).consumed();
    };
    auto require = [&](size_t at, char c) {
        if (at < length && text[at] == c) return at + 1;
        if (throwing) missing(c);
        return std::string::npos;
    };
    size_t at = word(space(0), _ptype);
    if (at != std::string::npos) at = require(space(at), '.');
    if (at != std::string::npos) at = word(space(at), _property);
    if (at != std::string::npos) at = require(space(at), '=');
    if (at != std::string::npos) at = space(at);
    if (at == std::string::npos) return false;
    _consumed = at;
    if (!throwing && quotedNeverEnds(text + at, length - at)) return false;
    if (parseValue(text + at, length - at, false, throwing)) return true;
    if (throwing) throw "not parsable as value";
    return false;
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
    if (mailboxPossible(text, length) && parseMailbox(text, length, strict, at)) return true;
    if (length > 0 && text[0] == '@') {
        // one character, not a text: g++ 12 at -O3 warns falsely (-Wrestrict) on copying "@"
        _printable.assign(1, '@');
        at = 1;
    }
    if (!domainPossible(text + at, length - at)) return false;
    try {
        AuthenticationDomainPart domain(text + at, length - at);
        if (strict && at + domain.consumed() < length) throw std::runtime_error("did not parse entire buffer");
        if (!endsValue(text, length, at + domain.consumed())) return false;
        _kind = at > 0 ? atDomain : domainOnly;
        _domainAt = offset(_printable.size());
        _printable += domain.domain();
        at += domain.consumed();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool AuthenticationProperty::parseMailbox(const char *text, size_t length, bool strict, size_t &at)
{
    // refused at no exception: a value may hold millions of properties
    Fault refused;
    const LocalPart local(text, length, refused);
    size_t end = local.consumed();
    if (refused || end >= length || text[end] != '@' || !domainPossible(text + end + 1, length - end - 1)) return false;
    AuthenticationDomainPart domain(text + end + 1, length - end - 1);
    end += 1 + domain.consumed();
    if ((strict && end < length) || !endsValue(text, length, end)) return false;
    _kind = mailbox;
    const std::string quoted = authentication_text(local.value(), AuthenticationTextKind::localPart);
    _printable = quoted + "@" + domain.domain();
    _localSize = offset(local.value().size());
    _domainAt = offset(quoted.size() + 1);
    if (quoted != local.value()) _quotedLocal = std::make_shared<const std::string>(local.value());
    at = end;
    return true;
}

void AuthenticationProperty::parse(const char *text, size_t length, bool strict)
{
    if (!parseValue(text, length, strict)) throw "not parsable as value";
}

bool AuthenticationProperty::parseValue(const char *text, size_t length, bool strict, bool throwing)
{
    _printable.clear();
    _quotedLocal.reset();
    _localSize = _domainAt = 0;
    size_t at = 0;
    if (parseAddress(text, length, strict, at)) {
        _consumed += at;
        return true;
    }
    _printable.clear();
    _kind = plain;
    if (strict) {
        _printable.assign(text, length);
        at = length;
    } else {
        if (at < length && text[at] == '"') {
            at += AuthenticationValue(_printable, text + at, length - at).consumed();
        } else {
            // a token: what the value reader reads, without its exception for none
            size_t end = at;
            while (end < length && !endsValue(text, length, end) &&
                   std::strchr("<>[]:@\\\"/?=)", text[end]) == nullptr &&
                   static_cast<unsigned char>(text[end]) >= 0x20 && text[end] != 0x7F)
                ++end;
            if (end == at && throwing) throw std::runtime_error("Value requires at least one valid character");
            if (end == at) return false;
            _printable.assign(text + at, end - at);
            at = end;
        }
        // an at sign before a value that is no domain stays part of it
        if (at > 0 && text[0] == '@') _printable.insert(_printable.begin(), '@');
        // a fold or a comment may follow a value as a space does
        if (!endsValue(text, length, at)) return false;
    }
    _consumed += at;
    return true;
}

std::string_view AuthenticationProperty::value() const
{
    return _kind == plain ? std::string_view(_printable) : std::string_view();
}

std::string_view AuthenticationProperty::local() const
{
    if (_kind != mailbox) return {};
    return _quotedLocal ? std::string_view(*_quotedLocal) : std::string_view(_printable).substr(0, _localSize);
}

std::string_view AuthenticationProperty::domain() const
{
    if (_kind == nothing || _kind == plain) return {};
    return std::string_view(_printable).substr(_domainAt);
}

size_t AuthenticationProperty::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    (void)capabilities;
    if (!writable()) return 0;
    size_t count = result->append(_ptype.data(), _ptype.size(), persistent);
    count += result->append(".", 1, true);
    count += result->append(_property.data(), _property.size(), persistent);
    count += result->append("=", 1, true);
    if (_kind == plain)
        return count + write_authentication_text(result, _printable, persistent, AuthenticationTextKind::value);
    // the printable form of the kinds with a domain is their written form
    return count + result->append(_printable.data(), _printable.size(), persistent);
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
