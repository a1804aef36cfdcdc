#include "mail/results/authentication_results.h"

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
    try {
        return authentication_space(text, length);
    } catch (const std::runtime_error &) {
        return length;
    }
}

}

AuthenticationResults::AuthenticationResults(const char *text, size_t length, bool strict)
{
    size_t at = authentication_space(text, length);
    at += AuthenticationValue(_id, text + at, length - at).consumed();
    at += authentication_space(text + at, length - at);
    Digit digits = authentication_version(text + at, length - at, "version number is out of range");
    if (digits.size() > 0) {
        _version = digits.value();
        at += digits.size();
        at += authentication_space(text + at, length - at);
    }
    if (AuthenticationNoResult(text + at, length - at).found()) return;
    readResults(text + at, length - at, strict);
    if (strict && _results.empty())
        throw std::runtime_error("no information about results was found, and '; none' was not included");
}

void AuthenticationResults::readResults(const char *text, size_t length, bool strict)
{
    // read twice, first to count them: the vector gets room for exactly
    // their number, never grown (a field may hold millions)
    size_t count = 0;
    eachResult(text, length, strict, [&count](AuthenticationResult &) { ++count; });
    _results.reserve(_results.size() + count);
    eachResult(text, length, strict, [this](AuthenticationResult &result) { _results.push_back(std::move(result)); });
}

void AuthenticationResults::eachResult(const char *text, size_t length, bool strict,
                                       const std::function<void(AuthenticationResult &)> &found)
{
    size_t at = 0;
    while (at < length) {
        try {
            AuthenticationResult result(text + at, length - at, strict);
            at += result.consumed();
            found(result);
            continue;
        } catch (const std::bad_alloc &) {
            throw;
        } catch (...) {
            if (strict) throw std::runtime_error("error in authentication result");
        }
        // skip the broken result up to the semicolon of the next one
        at += lenientSpace(text + at, length - at);
        if (at < length && text[at] == ';') ++at;
        at += Mess(text + at, length - at, ";").size();
    }
}

AuthenticationResult &AuthenticationResults::add(AuthenticationResult result)
{
    _results.push_back(std::move(result));
    return _results.back();
}

size_t AuthenticationResults::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    size_t count = write_authentication_text(result, _id, persistent);
    if (_version != 1) {
        count += result->append(" ", 1, true);
        count += result->append(std::to_string(_version));
    }
    if (_results.empty()) return count + result->append("; none", 6, true);
    for (const auto &item : _results) count += item.encode(capabilities, result, persistent);
    return count;
}

size_t AuthenticationResults::encode(const Capabilities &capabilities, Filter::WordWrap *result, bool persistent) const
{
    return encode(capabilities, static_cast<Filter::Result *>(result), persistent);
}

size_t AuthenticationResults::encode(const Capabilities &capabilities, Filter::LineLength *result,
                                     bool persistent) const
{
    return wrapped(capabilities, result,
                   [&](Filter::WordWrap *wrap) { return encode(capabilities, wrap, persistent); });
}

Header &Header::prepend(const AuthenticationResults &results) { return prepend("Authentication-Results", results); }

}
