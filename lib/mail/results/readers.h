#pragma once
#include <cstddef>
#include <string>

#include "mime/fields/digit.h"

namespace Zorvane::Mime {

/**
 *  A value of the authentication grammar read from the start of a text: a
 *  quoted string (its unescaped content) or a token, which may hold dots and
 *  commas. The value goes into a string given by the caller. Throws "Value
 *  requires at least one valid character" when there is none.
 */
class AuthenticationValue
{
private:
    size_t _consumed = 0;

public:
    AuthenticationValue(std::string &out, const char *text, size_t length);
    virtual ~AuthenticationValue() = default;
    size_t consumed() const { return _consumed; }
    // whether a token may hold the character
    static bool character(unsigned char c);
    // whether the value at the start of the text is a quoted string that
    // never ends, which the reader throws for: fault is set to its error
    static bool broken(const char *text, size_t length, const char *&fault);
};

/**
 *  A keyword (method, result, property type or name): letters, digits and
 *  hyphens, not ending in a hyphen. Throws "Keyword may not be empty" or
 *  "Keyword may not end in '-'".
 */
class AuthenticationKeyword
{
private:
    size_t _consumed = 0;

public:
    AuthenticationKeyword(std::string &out, const char *text, size_t length);
    virtual ~AuthenticationKeyword() = default;
    size_t consumed() const { return _consumed; }

    // whether the whole text is one keyword
    static bool whole(const std::string &text);
    // whether a keyword may hold the character
    static bool character(unsigned char c);
};

/**
 *  Whether "; none" starts the text (comments and white space allowed
 *  around the semicolon). Never throws.
 */
class AuthenticationNoResult
{
private:
    bool _found = false;
    size_t _consumed = 0;

public:
    AuthenticationNoResult(const char *text, size_t length);
    virtual ~AuthenticationNoResult() = default;
    bool found() const { return _found; }
    size_t consumed() const { return _consumed; }
};

// the CFWS at the start of a text; a broken comment throws
size_t authentication_space(const char *text, size_t length);
// the same without a throw: a broken comment gives the whole length, with
// fault set to what the other throws
size_t authentication_space(const char *text, size_t length, const char *&fault);

// a version number (the digits at the start, maybe none); one beyond int
// throws the runtime error with the text given, like every other bad input
Digit authentication_version(const char *text, size_t length, const char *range);

}
