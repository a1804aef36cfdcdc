/*
 * Scanners for the pieces of an Authentication-Results value: comments and space, quoted or token
 * values, keywords, a version number and a bare "; none". Each reads from the start of the text it
 * is given and reports how much it took, so callers keep their own position. The value and keyword
 * scanners throw runtime errors on empty input, while the space scanner and the "; none" test have
 * forms that report faults without throwing.
 */
#include "mail/results/readers.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

#include "mime/fields/comment.h"
#include "mime/fields/quoted_string.h"
#include "mime/fields/whitespace.h"

namespace Zorvane::Mime {

namespace {

bool valueCharacter(unsigned char c)
{
    // Controls, DEL and space end a token, as do the specials listed next; bytes above 0x7F pass
    // both tests.
    if (c < 0x20 || c == 0x7F || c == ' ') return false;
    return std::strchr("()<>[]:;@\\\"/?=", c) == nullptr;
}

bool keywordCharacter(unsigned char c)
{
    // ASCII letters, digits and hyphens only.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}

size_t authentication_space(const char *text, size_t length) { return Whitespace(text, length, true).size(); }

size_t authentication_space(const char *text, size_t length, const char *&fault)
{
    size_t at = 0;
    while (at < length) {
        if (std::isspace(static_cast<unsigned char>(text[at])) != 0) {
            ++at;
        } else if (text[at] == '(') {
            const size_t size = Comment::measure(text + at, length - at, fault);
            // A broken comment gives the whole length, so a caller's skip runs to the end.
            if (fault != nullptr) return length;
            at += size;
        } else {
            break;
        }
    }
    return at;
}

Digit authentication_version(const char *text, size_t length, const char *range)
{
    try {
        return Digit(text, length);
    } catch (const std::out_of_range &) {
        // Only the out-of-range error becomes a runtime error with the caller's text; other errors
        // pass unchanged.
        throw std::runtime_error(range);
    }
}

AuthenticationValue::AuthenticationValue(std::string &out, const char *text, size_t length)
{
    if (length > 0 && text[0] == '"') {
        QuotedString quoted(text, length);
        // The quoted form gives its unescaped content, and its errors come from QuotedString.
        out = quoted.value();
        _consumed = quoted.size();
        return;
    }
    size_t end = 0;
    while (end < length && valueCharacter(static_cast<unsigned char>(text[end]))) ++end;
    if (end == 0) throw std::runtime_error("Value requires at least one valid character");
    out.assign(text, end);
    _consumed = end;
}

AuthenticationKeyword::AuthenticationKeyword(std::string &out, const char *text, size_t length)
{
    size_t end = 0;
    while (end < length && keywordCharacter(static_cast<unsigned char>(text[end]))) ++end;
    if (end == 0) throw std::runtime_error("Keyword may not be empty");
    // For example "dkim-" is refused though each of its characters is valid.
    if (text[end - 1] == '-') throw std::runtime_error("Keyword may not end in '-'");
    out.assign(text, end);
    _consumed = end;
}

bool AuthenticationValue::character(unsigned char c) { return valueCharacter(c); }

bool AuthenticationValue::broken(const char *text, size_t length, const char *&fault)
{
    // True only when measuring takes nothing and sets a fault.
    return QuotedString::measure(text, length, fault) == 0 && fault != nullptr;
}

bool AuthenticationKeyword::character(unsigned char c) { return keywordCharacter(c); }

bool AuthenticationKeyword::whole(const std::string &text)
{
    try {
        std::string word;
        // True only when the keyword takes the whole text: "spf" passes, while "spf pass" stops at
        // the space and fails.
        return AuthenticationKeyword(word, text.data(), text.size()).consumed() == text.size();
    } catch (const std::runtime_error &) {
        return false;
    }
}

AuthenticationNoResult::AuthenticationNoResult(const char *text, size_t length)
{
    static constexpr char none[] = "none";
    static constexpr size_t noneSize = sizeof(none) - 1;
    // a broken comment: no "; none" here
    const char *fault = nullptr;
    size_t at = authentication_space(text, length, fault);
    // A broken comment or a missing semicolon means no "; none"; this test never throws.
    if (fault != nullptr || at >= length || text[at] != ';') return;
    ++at;
    at += authentication_space(text + at, length - at, fault);
    if (fault != nullptr || length - at < noneSize || std::memcmp(text + at, none, noneSize) != 0) return;
    at += noneSize;
    // a method whose name merely begins with "none" is a result
    if (at < length && (keywordCharacter(static_cast<unsigned char>(text[at])) || text[at] == '/' || text[at] == '='))
        return;
    _found = true;
    _consumed = at;
}

}
