#pragma once
#include <cstddef>
#include <string_view>

namespace Zorvane::Httpd {

/**
 *  One header line of a request head: name and value point into the head
 *  and are NUL-terminated there.
 */
class Line
{
private:
    const char *_name;
    size_t _namesize;
    const char *_value;
    size_t _valuesize;

    friend class Header;

public:
    Line(const char *name, size_t namesize, const char *value, size_t valuesize)
        : _name(name), _namesize(namesize), _value(value), _valuesize(valuesize)
    {}
    virtual ~Line() = default;

    const char *name() const { return _name; }
    size_t nameSize() const { return _namesize; }
    const char *value() const { return _value; }
    size_t valueSize() const { return _valuesize; }

    // the name equals `name` ignoring case
    bool is(std::string_view name) const;
};

}
