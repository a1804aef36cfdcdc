#include "mail/results/authentication_result.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <stdexcept>

#include <strings.h>

#include "mail/results/readers.h"
#include "mail/results/value_text.h"
#include "mime/fields/digit.h"
#include "mime/fields/empty_string.h"
#include "mime/fields/mess.h"
#include "mime/fields/wrapped.h"

namespace Zorvane::Mime {

namespace {

[[noreturn]] void missing(char c) { throw std::runtime_error(std::string("missing ") + c); }

size_t space(const char *text, size_t length, size_t at) { return at + authentication_space(text + at, length - at); }

}

AuthenticationResult::AuthenticationResult(const char *method, const char *result) : _method(method), _result(result)
{
    if (!AuthenticationKeyword::whole(_method) || !AuthenticationKeyword::whole(_result))
        throw std::invalid_argument("method and result must be keywords");
}

AuthenticationResult::AuthenticationResult(const char *text, size_t length, bool strict)
{
    size_t at = space(text, length, 0);
    if (at >= length || text[at] != ';') missing(';');
    at = space(text, length, at + 1);
    at += AuthenticationKeyword(_method, text + at, length - at).consumed();
    at = space(text, length, at);
    if (at < length && text[at] == '/') {
        at = space(text, length, at + 1);
        Digit digits = authentication_version(text + at, length - at, "method version number is out of range");
        if (digits.size() == 0) throw std::runtime_error("No method version number provided, while a '/' is present.");
        _version = digits.value();
        at += digits.size();
    }
    at = space(text, length, at);
    if (at >= length || text[at] != '=') missing('=');
    at = space(text, length, at + 1);
    at += AuthenticationKeyword(_result, text + at, length - at).consumed();
    at = space(text, length, at);
    at = readReason(text, length, at);
    _consumed = readProperties(text, length, at, strict);
}

size_t AuthenticationResult::readReason(const char *text, size_t length, size_t at)
{
    static constexpr char word[] = "reason";
    static constexpr size_t wordSize = sizeof(word) - 1;
    if (length - at <= wordSize || std::memcmp(text + at, word, wordSize) != 0) return at;
    // a property type that merely begins with the word is a property
    char next = text[at + wordSize];
    if (std::isalnum(static_cast<unsigned char>(next)) || next == '-' || next == '.') return at;
    at = space(text, length, at + wordSize);
    if (at >= length || text[at] != '=') missing('=');
    at = space(text, length, at + 1);
    size_t start = at;
    at += AuthenticationValue(_reason, text + at, length - at).consumed();
    size_t after = space(text, length, at);
    if (after < length && text[after] == '=') {
        // "reason=" with no reason: what was read names a property
        _reason.clear();
        return start;
    }
    return at;
}

size_t AuthenticationResult::readProperties(const char *text, size_t length, size_t at, bool strict)
{
    // read twice, first to count them: the vector gets room for exactly
    // their number, never grown (a result may list millions)
    size_t count = 0;
    eachProperty(text, length, at, strict, [&count](AuthenticationProperty &) { ++count; });
    _properties.reserve(_properties.size() + count);
    return eachProperty(text, length, at, strict,
                        [this](AuthenticationProperty &property) { _properties.push_back(std::move(property)); });
}

size_t AuthenticationResult::eachProperty(const char *text, size_t length, size_t at, bool strict,
                                          const std::function<void(AuthenticationProperty &)> &found)
{
    AuthenticationProperty property;
    while (at < length) {
        at = space(text, length, at);
        if (at >= length) break;
        try {
            if (AuthenticationProperty::possible(text + at, length - at) &&
                AuthenticationProperty::read(text + at, length - at, property)) {
                at += property.consumed();
                found(property);
                continue;
            }
        } catch (const std::bad_alloc &) {
            throw;
        } catch (...) {
            // a broken comment or quoted string: a broken property, below
        }
        if (text[at] == ';') break;
        if (strict) throw "malformed authentication result";
        // the junk runs to the next space, unless the next result begins first: one scan
        // to whichever comes first, not one to the next semicolon for every junk word
        size_t junk = Mess(text + at, length - at, " ;").size();
        if (at + junk < length && text[at + junk] == ';') return at + junk;
        at += std::max<size_t>(junk, 1);
    }
    return at;
}

void AuthenticationResult::set(AuthenticationProperty property)
{
    for (auto &item : _properties) {
        if (item.ptype().size() != property.ptype().size() || item.property().size() != property.property().size())
            continue;
        if (strcasecmp(item.ptype().c_str(), property.ptype().c_str()) != 0 ||
            strcasecmp(item.property().c_str(), property.property().c_str()) != 0)
            continue;
        item = std::move(property);
        return;
    }
    _properties.push_back(std::move(property));
}

const std::string &AuthenticationResult::operator[](const char *name) const
{
    size_t length = std::strlen(name);
    for (const auto &property : _properties) {
        const std::string &ptype = property.ptype();
        const std::string &key = property.property();
        if (ptype.size() + 1 + key.size() != length) continue;
        if (strncasecmp(ptype.data(), name, ptype.size()) != 0 || name[ptype.size()] != '.') continue;
        if (strncasecmp(key.data(), name + ptype.size() + 1, key.size()) != 0) continue;
        return property.printable();
    }
    return empty_string();
}

size_t AuthenticationResult::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    size_t count = result->append("; ", 2, true);
    count += result->append(_method.data(), _method.size(), persistent);
    if (_version != 1) {
        count += result->append("/", 1, true);
        count += result->append(std::to_string(_version));
    }
    count += result->append("=", 1, true);
    count += result->append(_result.data(), _result.size(), persistent);
    if (!_reason.empty()) {
        count += result->append(" reason=", 8, true);
        count += write_authentication_text(result, _reason, persistent);
    }
    for (const auto &property : _properties) {
        if (!property.writable()) continue;
        count += result->append(" ", 1, true);
        count += property.encode(capabilities, result, persistent);
    }
    return count;
}

size_t AuthenticationResult::encode(const Capabilities &capabilities, Filter::WordWrap *result, bool persistent) const
{
    // the spaces written are the wrapper's fold points
    return encode(capabilities, static_cast<Filter::Result *>(result), persistent);
}

size_t AuthenticationResult::encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const
{
    return wrapped(capabilities, result,
                   [&](Filter::WordWrap *wrap) { return encode(capabilities, wrap, persistent); });
}

}
