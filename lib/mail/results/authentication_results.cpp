/*
 * Reads an Authentication-Results value into an authserv-id, a version and its results, and writes
 * it back. Reading skips space, takes the id and an optional version, and accepts a bare "; none".
 * Otherwise it reads each result into one shared copy of the text, keeping per result only its
 * start, length and first property index. Strict reading fails on the first broken result, while
 * lenient reading skips to the next semicolon. Writing puts out the id, a version other than 1,
 * then each read and added result, or "; none" when there are none.
 */
#include "mail/results/authentication_results.h"

#include <climits>
#include <memory>
#include <new>
#include <stdexcept>

#include "mail/header/header.h"
#include "mail/results/readers.h"
#include "mail/results/value_text.h"
#include "mime/fields/digit.h"
#include "mime/fields/mess.h"
#include "mime/fields/wrapped.h"

namespace Zorvane::Mime {

namespace {

// the CFWS at the position, or the rest of the text for a broken comment
size_t lenientSpace(const char *text, size_t length)
{
    // The fault is dropped: a broken comment yields the rest of the text, which ends the skip in
    // readResults.
    const char *fault = nullptr;
    return authentication_space(text, length, fault);
}

// CFWS from at on; a broken comment is told in fault, not thrown
size_t quietSpace(const char *text, size_t length, size_t at, const char *&fault)
{
    // Returns an absolute position; when fault is set, that position is the text's end.
    return at + authentication_space(text + at, length - at, fault);
}

}

AuthenticationResults::AuthenticationResults(const char *text, size_t length, bool strict)
{
    // Whether strict or lenient, a refused value throws its text as a runtime error.
    if (const char *refused = read(text, length, strict)) throw std::runtime_error(refused);
}

AuthenticationResults::AuthenticationResults(const char *text, size_t length, const char *&refused)
{
    refused = read(text, length, false);
}

AuthenticationResults::AuthenticationResults(const char *text, size_t length, bool strict, const char *&refused)
{
    refused = read(text, length, strict);
}

const char *AuthenticationResults::read(const char *text, size_t length, bool strict)
{
    size_t at = 0;
    if (const char *fault = readId(text, length, at)) return fault;
    // A bare "; none" after the id leaves _text null, so results() is empty and strict reading
    // accepts it.
    if (AuthenticationNoResult(text + at, length - at).found()) return nullptr;
    if (!readResults(text + at, length - at, strict)) return "error in authentication result";
    if (strict && results().empty()) return "no information about results was found, and '; none' was not included";
    return nullptr;
}

const char *AuthenticationResults::readId(const char *text, size_t length, size_t &at)
{
    const char *fault = nullptr;
    at = quietSpace(text, length, at, fault);
    if (fault != nullptr) return fault;
    // The id must start with a quote or a token character, so an empty or punctuation start is
    // refused here rather than thrown by AuthenticationValue.
    if (at >= length || (text[at] != '"' && !AuthenticationValue::character(static_cast<unsigned char>(text[at]))))
        return "Value requires at least one valid character";
    // A quoted id that never ends is told in fault before AuthenticationValue reads it.
    if (AuthenticationValue::broken(text + at, length - at, fault)) return fault;
    at += AuthenticationValue(_id, text + at, length - at).consumed();
    at = quietSpace(text, length, at, fault);
    if (fault != nullptr) return fault;
    size_t digits = 0;
    while (at + digits < length && text[at + digits] >= '0' && text[at + digits] <= '9') ++digits;
    // With no digits the version stays 1, and at stays past the space, where the results start.
    if (digits == 0) return nullptr;
    // a version beyond int is bad input like any other
    long long version = 0;
    for (size_t i = 0; i < digits; ++i)
        if ((version = version * 10 + (text[at + i] - '0')) > INT_MAX) return "version number is out of range";
    _version = int(version);
    at = quietSpace(text, length, at + digits, fault);
    return fault;
}

bool AuthenticationResults::readResults(const char *text, size_t length, bool strict)
{
    // one copy of the text for all the results, each result and property
    // a few positions in it
    auto shared = AuthenticationText::copy(text, length);
    size_t at = 0;
    while (at < length) {
        // Index of this result's first property in the shared list, kept so a broken result's
        // properties can be dropped.
        const size_t first = shared->properties.size();
        try {
            // a broken head is told, not thrown: a value may hold millions
            const char *fault = nullptr;
            AuthenticationResult result(*shared, at, strict, fault);
            if (fault == nullptr) {
                // Each kept result is three 32-bit numbers: its start, its length and the index of
                // its first property.
                shared->results.push_back({uint32_t(at), uint32_t(result.consumed()), uint32_t(first)});
                at += result.consumed();
                continue;
            }
        } catch (const std::bad_alloc &) {
            // Running out of memory is passed on, not taken as a broken result.
            throw;
        } catch (...) {
            // a broken comment or quoted string, which the skip below runs to the end
        }
        // Drops the properties the broken result added, so the list holds only those of kept
        // results.
        shared->properties.truncate(first);
        if (strict) return false;
        // skip the broken result up to the semicolon of the next one
        at += lenientSpace(text + at, length - at);
        // Steps past the result's own semicolon, so the skip below does not stop where this result
        // starts.
        if (at < length && text[at] == ';') ++at;
        at += Mess(text + at, length - at, ";").size();
    }
    // The text is final once read; spare capacity is trimmed for values with many results.
    shared->results.shrink_to_fit();
    shared->properties.shrink_to_fit();
    // _text changes only when reading succeeds; a strict failure returns before this.
    _text = std::move(shared);
    return true;
}

AuthenticationResult &AuthenticationResults::add(AuthenticationResult result)
{
    _added.push_back(std::move(result));
    // The reference points into _added and moves when a later add grows the vector.
    return _added.back();
}

size_t AuthenticationResults::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    size_t count = write_authentication_text(result, _id, persistent);
    // Version 1 is implied and not written.
    if (_version != 1) {
        count += result->append(" ", 1, true);
        count += result->append(std::to_string(_version));
    }
    const AuthenticationResultList list = results();
    // An empty list writes "; none" so the value still names its outcome.
    if (list.empty()) return count + result->append("; none", 6, true);
    for (const AuthenticationResult &item : list) count += item.encode(capabilities, result, persistent);
    return count;
}

size_t AuthenticationResults::encode(const Capabilities &capabilities, Filter::WordWrap *result, bool persistent) const
{
    // Word wrapping is written through the plain Result form.
    return encode(capabilities, static_cast<Filter::Result *>(result), persistent);
}

size_t AuthenticationResults::encode(const Capabilities &capabilities, Filter::LineLength *result,
                                     bool persistent) const
{
    // The line-length form hands the word-wrap writing to wrapped.
    return wrapped(capabilities, result,
                   [&](Filter::WordWrap *wrap) { return encode(capabilities, wrap, persistent); });
}

Header &Header::prepend(const AuthenticationResults &results) { return prepend("Authentication-Results", results); }

}
