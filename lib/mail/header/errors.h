#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace Zorvane::Mime {

/**
 *  A field text that is an empty line: the end of a header block. Tells the
 *  length of that line (through its LF, or the whole text when it has none).
 */
class EmptyLine : public std::runtime_error
{
private:
    const char *_text;
    size_t _length;

public:
    EmptyLine(const char *text, size_t length);
    ~EmptyLine() override = default;
    const char *text() const { return _text; }
    size_t length() const { return _length; }
};

/**
 *  A field text that cannot be read, with the offset into the text where
 *  that became clear.
 */
class ParseError : public std::runtime_error
{
private:
    uint64_t _position;

public:
    ParseError(const std::string &text, uint64_t position) : std::runtime_error(text), _position(position) {}
    ~ParseError() override = default;
    uint64_t position() const { return _position; }
};

}
