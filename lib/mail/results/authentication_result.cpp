/*
 * Reads one result of an Authentication-Results value: optional white space, a semicolon, a method
 * keyword with an optional "/version", "=", a result keyword, an optional reason, then properties
 * up to the next semicolon. The reading is done by the constructor that reports errors through a
 * const char * fault instead of throwing, so that a reader of many results pays no exception for
 * each broken one; the throwing constructors wrap it. The properties read are kept only as
 * positions in the shared AuthenticationText, and own() turns them into stored values before set()
 * changes anything. encode writes the head, the reason and each writable property, each after a
 * space.
 */
#include "mail/results/authentication_result.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

#include <strings.h>

#include "mail/results/readers.h"
#include "mail/results/value_text.h"
#include "mime/fields/digit.h"
#include "mime/fields/mess.h"
#include "mime/fields/wrapped.h"

namespace Zorvane::Mime {

namespace {

// Returned by the head and reason readers as a refusal; the fault then says why.
constexpr size_t npos = size_t(-1);
// a broken property under strict: told as a fault, thrown (as this bare text) only by the reader of one result
constexpr char malformed[] = "malformed authentication result";

// CFWS from at on; a comment that never ends is told in fault and takes the rest
size_t space(const char *text, size_t length, size_t at, const char *&fault)
{
    // most words follow one another with no blank between: no call for them
    // (a printable character other than a comment's start is no white space)
    if (at < length && text[at] > ' ' && text[at] < 0x7F && text[at] != '(') return at;
    return at + authentication_space(text + at, length - at, fault);
}

// a broken head: told, not thrown
size_t refuse(const char *&fault, const char *what)
{
    // The fault points at a string literal, so callers may keep it and compare it by address.
    fault = what;
    return npos;
}

// a keyword at the position into out, the position moved past it; false with fault set
bool keyword(const char *text, size_t length, size_t &at, std::string &out, const char *&fault)
{
    size_t end = at;
    while (end < length && AuthenticationKeyword::character(static_cast<unsigned char>(text[end]))) ++end;
    // For "dkim-", end stops at 5 and the last character is '-', so the keyword is refused and at
    // stays where it was.
    if (end == at) fault = "Keyword may not be empty";
    else if (text[end - 1] == '-') fault = "Keyword may not end in '-'";
    if (end == at || text[end - 1] == '-') return false;
    out.assign(text + at, end - at);
    at = end;
    return true;
}

// a run of decimal digits as an int; false beyond it
bool number(const char *text, size_t digits, int &value)
{
    long long sum = 0;
    for (size_t i = 0; i < digits; ++i) {
        // Checked after every digit, so the long long never overflows: "2147483648" passes INT_MAX
        // at its tenth digit and is refused, while "007" gives 7.
        sum = sum * 10 + (text[i] - '0');
        if (sum > INT_MAX) return false;
    }
    value = int(sum);
    return true;
}

}

AuthenticationResult::AuthenticationResult(const char *method, const char *result) : _method(method), _result(result)
{
    if (!AuthenticationKeyword::whole(_method) || !AuthenticationKeyword::whole(_result))
        throw std::invalid_argument("method and result must be keywords");
}

AuthenticationResult::AuthenticationResult(const char *text, size_t length, bool strict)
{
    auto shared = AuthenticationText::copy(text, length);
    *this = AuthenticationResult(*shared, 0, strict);
    // Kept after the assignment above, which replaces the whole object; _first and _read index
    // this text's properties list.
    _text = std::move(shared);
}

AuthenticationResult::AuthenticationResult(AuthenticationText &text, size_t at, bool strict)
{
    const char *fault = nullptr;
    *this = AuthenticationResult(text, at, strict, fault);
    // Compared by address, not by content: only the strict property fault is thrown as the bare
    // text, and every other fault becomes a runtime_error.
    if (fault == malformed) throw malformed;
    if (fault != nullptr) throw std::runtime_error(fault);
}

AuthenticationResult::AuthenticationResult(AuthenticationText &text, size_t at, bool strict, const char *&fault)
{
    const size_t start = at;
    const size_t head = readHead(text.text.data() + at, text.text.size() - at, fault);
    // A refused head returns with fault set and nothing else read; the caller must check fault
    // before using this result.
    if (head == npos) return;
    at += head;
    // The properties this result adds are those pushed from here on, so the index is taken before
    // reading them.
    _first = text.properties.size();
    const size_t end = readProperties(text, at, strict, fault);
    if (fault != nullptr) return;
    _consumed = end - start;
    _read = text.properties.size() - _first;
}

AuthenticationResult::AuthenticationResult(std::shared_ptr<const AuthenticationText> text, size_t index)
    : _text(std::move(text)), _first(_text->results[index].first), _read(_text->propertiesOf(index))
{
    // read once from here, so it reads again
    const AuthenticationText::Result &place = _text->results[index];
    const char *fault = nullptr;
    // Called only to fill _method, _version, _result and _reason again; its returned position and
    // fault are ignored.
    readHead(_text->text.data() + place.at, _text->text.size() - place.at, fault);
    _consumed = place.consumed;
}

size_t AuthenticationResult::readHead(const char *text, size_t length, const char *&fault)
{
    size_t at = space(text, length, 0, fault);
    if (fault != nullptr) return npos;
    if (at >= length || text[at] != ';') return refuse(fault, "missing ;");
    at = space(text, length, at + 1, fault);
    if (!keyword(text, length, at, _method, fault)) return npos;
    at = space(text, length, at, fault);
    // White space may stand between "/" and the digits, so "spf/ 1=pass" reads version 1.
    if (at < length && text[at] == '/') {
        at = space(text, length, at + 1, fault);
        size_t digits = 0;
        while (at + digits < length && text[at + digits] >= '0' && text[at + digits] <= '9') ++digits;
        if (digits == 0) return refuse(fault, "No method version number provided, while a '/' is present.");
        if (!number(text + at, digits, _version)) return refuse(fault, "method version number is out of range");
        at += digits;
    }
    at = space(text, length, at, fault);
    if (at >= length || text[at] != '=') return refuse(fault, "missing =");
    at = space(text, length, at + 1, fault);
    if (!keyword(text, length, at, _result, fault)) return npos;
    at = space(text, length, at, fault);
    return readReason(text, length, at, fault);
}

size_t AuthenticationResult::readReason(const char *text, size_t length, size_t at, const char *&fault)
{
    static constexpr char word[] = "reason";
    static constexpr size_t wordSize = sizeof(word) - 1;
    // At least one character must follow "reason" for the check below to read it.
    if (length - at <= wordSize || std::memcmp(text + at, word, wordSize) != 0) return at;
    // a property type that merely begins with the word is a property
    char next = text[at + wordSize];
    // "reason.x=1" and "reasonable.x=1" both go to the property reader, because of the '.' or the
    // letter after the word.
    if (std::isalnum(static_cast<unsigned char>(next)) || next == '-' || next == '.') return at;
    at = space(text, length, at + wordSize, fault);
    if (at >= length || text[at] != '=') return refuse(fault, "missing =");
    at = space(text, length, at + 1, fault);
    size_t start = at;
    if (at >= length || (text[at] != '"' && !AuthenticationValue::character(static_cast<unsigned char>(text[at]))))
        return refuse(fault, "Value requires at least one valid character");
    // A quoted reason that never ends is reported through fault here, before the value reader sees
    // it.
    if (AuthenticationValue::broken(text + at, length - at, fault)) return npos;
    at += AuthenticationValue(_reason, text + at, length - at).consumed();
    size_t after = space(text, length, at, fault);
    if (after < length && text[after] == '=') {
        // "reason=" with no reason: what was read names a property
        _reason.clear();
        return start;
    }
    return at;
}

size_t AuthenticationResult::readProperties(AuthenticationText &text, size_t at, bool strict, const char *&fault)
{
    const char *data = text.text.data();
    const size_t length = text.text.size();
    AuthenticationProperty property;
    while (at < length) {
        // a comment that never ends refuses the result
        at = space(data, length, at, fault);
        if (fault != nullptr) return at;
        if (at >= length) break;
        try {
            // possible() is a cheap test first: most junk words fail it without reaching the full
            // property reader.
            if (AuthenticationProperty::possible(data + at, length - at) &&
                AuthenticationProperty::read(data + at, length - at, property)) {
                // Only the start position is recorded; the property read here is dropped and read
                // again from this position when asked for.
                text.properties.push_back(uint32_t(at));
                at += property.consumed();
                continue;
            }
        } catch (const std::bad_alloc &) {
            // Running out of memory is passed on; any other exception only marks the property as
            // broken.
            throw;
        } catch (...) {
            // a broken comment or quoted string: a broken property, below
        }
        // A semicolon starts the next result; the position returned points at it, so the next
        // reading of a head finds it.
        if (data[at] == ';') break;
        if (strict) {
            fault = malformed;
            return at;
        }
        // the junk runs to the next space, unless the next result begins first: one scan
        // to whichever comes first, not one to the next semicolon for every junk word
        size_t junk = Mess(data + at, length - at, " ;").size();
        // For "junk;spf=pass", junk is 4 and stops at ';', so the next result is returned at once;
        // for "junk x.y=1", reading goes on after the space.
        if (at + junk < length && data[at + junk] == ';') return at + junk;
        // At least one character is skipped, so the loop always advances even when the junk scan
        // returns 0.
        at += std::max<size_t>(junk, 1);
    }
    return at;
}

void AuthenticationResult::own()
{
    // With nothing read there is nothing to copy, and the added properties already hold every
    // property.
    if (_read == 0) return;
    std::vector<AuthenticationProperty> all;
    all.reserve(_read + _properties.size());
    // Read properties come first and added ones after, the same order that properties() gives
    // before owning.
    for (size_t index = 0; index < _read; ++index) all.push_back(_text->property(_text->properties[_first + index]));
    for (auto &property : _properties) all.push_back(std::move(property));
    _properties = std::move(all);
    _text.reset();
    // Zeroed so that no index refers to the released text.
    _first = _read = 0;
}

void AuthenticationResult::set(AuthenticationProperty property)
{
    own();
    for (auto &item : _properties) {
        // Comparing lengths first skips the case-insensitive compares for most names;
        // "SMTP.MailFrom" replaces "smtp.mailfrom" in its place, and a new name is appended at the
        // end.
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

std::string AuthenticationResult::operator[](const char *name) const
{
    size_t length = std::strlen(name);
    for (const AuthenticationProperty &property : properties()) {
        const std::string &ptype = property.ptype();
        const std::string &key = property.property();
        // For "smtp.mailfrom" the sizes must sum to 4 + 1 + 8 = 13; the first match,
        // case-insensitive, gives its printable value, and no match gives an empty string.
        if (ptype.size() + 1 + key.size() != length) continue;
        if (strncasecmp(ptype.data(), name, ptype.size()) != 0 || name[ptype.size()] != '.') continue;
        if (strncasecmp(key.data(), name + ptype.size() + 1, key.size()) != 0) continue;
        return property.printable();
    }
    return {};
}

size_t AuthenticationResult::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    size_t count = result->append("; ", 2, true);
    count += result->append(_method.data(), _method.size(), persistent);
    // A version of 1 is not written, so "spf/1=pass" is written back as "spf=pass".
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
    for (const AuthenticationProperty &property : properties()) {
        // A property with nothing to write is skipped together with the space before it.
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
    // The line-length writer wraps through a WordWrap, which the overload above writes to through
    // the plain Result writer.
    return wrapped(capabilities, result,
                   [&](Filter::WordWrap *wrap) { return encode(capabilities, wrap, persistent); });
}

}
