#pragma once
#include <cstddef>

namespace Zorvane::Browse {

/**
 *  One header field of a response head: name and value point into the
 *  head's text, where parsing wrote a zero byte over the ":" after the name
 *  and over the line end after the value (its carriage return, or the line
 *  feed of a line without one), so both read as C strings.
 */
class Line
{
private:
    const char *_name = nullptr;
    size_t _nameLength = 0;
    const char *_value = nullptr;
    size_t _valueLength = 0;

    /** the bytes of the line, its line end included */
    size_t _size = 0;

public:
    /**
     *  Parses the field that begins the text: the name up to the first ":"
     *  of the line, the value after the white space that follows, up to the
     *  line feed and a carriage return before it, if any: a bare line feed
     *  ends a line as well. The name never reaches past the line.
     *  Throws a ParseError: "colon is missing" or "end-of-line at http
     *  header missing". Changes the text in place.
     */
    Line(const char *text, size_t length);

    virtual ~Line() = default;

    const char *name() const { return _name; }
    size_t nameLength() const { return _nameLength; }
    const char *value() const { return _value; }
    size_t valueLength() const { return _valueLength; }

    /** the bytes of the line, with its line end */
    size_t size() const { return _size; }

    /** the name equals the given one, ignoring case */
    bool equals(const char *name) const;

    /** the same line in a copy of the text that begins at another address */
    Line rebased(const char *from, const char *to) const;
};

}
