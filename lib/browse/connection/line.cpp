#include "browse/connection/line.h"

#include <cstring>

#include <strings.h>

#include "browse/connection/tokens.h"

namespace Zorvane::Browse {

Line::Line(const char *text, size_t length)
{
    const char *end = text + length;
    const char *newline = static_cast<const char *>(memchr(text, '\n', length));
    const char *lineEnd = newline != nullptr ? newline : end;
    const char *colon = static_cast<const char *>(memchr(text, ':', size_t(lineEnd - text)));
    if (colon == nullptr) throw ParseError("colon is missing", newline == nullptr);
    if (newline == nullptr) throw ParseError("end-of-line at http header missing", true);
    const char *value = colon + 1;
    // a bare line feed ends a line too; a carriage return before it is not part of the value
    const char *valueEnd = newline > value && newline[-1] == '\r' ? newline - 1 : newline;
    while (value < valueEnd && (*value == ' ' || *value == '\t')) ++value;

    // the head is ours to terminate: that is what lets names and values be read without copies
    *const_cast<char *>(colon) = '\0';
    *const_cast<char *>(valueEnd) = '\0';
    _name = text;
    _nameLength = size_t(colon - text);
    _value = value;
    _valueLength = size_t(valueEnd - value);
    _size = size_t(newline - text) + 1;
}

bool Line::equals(const char *name) const
{
    // by length: a zero byte inside a peer's name must not make it another name
    size_t length = strlen(name);
    return _nameLength == length && strncasecmp(_name, name, length) == 0;
}

Line Line::rebased(const char *from, const char *to) const
{
    Line line = *this;
    line._name = to + (_name - from);
    line._value = to + (_value - from);
    return line;
}

}
