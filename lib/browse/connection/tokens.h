#pragma once
#include <cstddef>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace Zorvane::Browse {

/**
 *  A failed parse of a response head. Exhausted tells that the text ended
 *  before the part was complete, so that more bytes might have mended it.
 */
class ParseError : public std::runtime_error
{
private:
    bool _exhausted;

public:
    ParseError(const char *text, bool exhausted) : std::runtime_error(text), _exhausted(exhausted) {}
    bool exhausted() const { return _exhausted; }
};

/**
 *  The tokens of a status line. Each reads from a start up to an end (never
 *  past it), tells how many bytes it took, and throws a ParseError when its
 *  part is not there.
 */

/** one or more decimal digits; a value too large for the type stays at its highest */
class Number
{
private:
    unsigned _value = 0;
    size_t _size = 0;

public:
    /** throws "number missing" */
    Number(const char *data, const char *end);
    virtual ~Number() = default;

    unsigned value() const { return _value; }
    size_t size() const { return _size; }
};

/** "HTTP/", the major version, ".", the minor version */
class Protocol
{
private:
    unsigned _major = 0;
    unsigned _minor = 0;
    size_t _size = 0;

public:
    /** throws "Unrecognized HTTP header" or "number missing" */
    Protocol(const char *data, const char *end);
    virtual ~Protocol() = default;

    unsigned majorVersion() const { return _major; }
    unsigned minorVersion() const { return _minor; }
    size_t size() const { return _size; }
};

/** one or more spaces or tabs, followed by something */
class Whitespace
{
private:
    size_t _size = 0;

public:
    /** throws "whitespace missing" */
    Whitespace(const char *data, const char *end);
    virtual ~Whitespace() = default;

    size_t size() const { return _size; }
};

/** everything up to and including the first line feed */
class Rest
{
private:
    size_t _size = 0;

public:
    /** throws "newline missing" */
    Rest(const char *data, const char *end);
    virtual ~Rest() = default;

    size_t size() const { return _size; }
};

/** a fixed text that must follow */
class Require
{
private:
    size_t _size = 0;

public:
    /** throws the error text given */
    Require(const char *data, const char *end, std::string_view text, const char *error);
    virtual ~Require() = default;

    size_t size() const { return _size; }
};

/**
 *  A field value split at a separator, each item without the white space
 *  around it; empty items are dropped. The items point into the value.
 */
class SplittedList
{
private:
    std::vector<std::string_view> _items;

public:
    explicit SplittedList(std::string_view value, char separator = ',');
    virtual ~SplittedList() = default;

    const std::vector<std::string_view> &items() const { return _items; }

    /** some item equals the word, ignoring case */
    bool contains(std::string_view word) const;
};

}
