#pragma once
#include <cstddef>

namespace Zorvane::Mime {

/**
 *  Whether an optional grammar character (an angle bracket, a colon) was
 *  present.
 */
class Optional
{
private:
    bool _present = false;

public:
    Optional() = default;
    explicit Optional(bool present) : _present(present) {}
    virtual ~Optional() = default;
    operator bool() const { return _present; }
};

/**
 *  A text given by the program rather than read from a header (a display
 *  name to write). Not copied: it must outlive what is built from it.
 */
class Internal
{
private:
    const char *_data;
    size_t _size;

public:
    Internal(const char *data, size_t size) : _data(data), _size(size) {}
    virtual ~Internal() = default;
    const char *data() const { return _data; }
    size_t size() const { return _size; }
};

}
