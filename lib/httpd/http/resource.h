#pragma once
#include <cstddef>
#include <string_view>

namespace Zorvane::Httpd {

/**
 *  The request target as it stands in the request line (path and query),
 *  pointing into the parsed head.
 */
class Resource
{
private:
    const char *_data = nullptr;
    size_t _length = 0;
    size_t _end = 0;

    friend class Header;

public:
    Resource() = default;

    // reads the target that begins at `begin` of a request line of `size`
    // bytes and writes NUL over the white space after it; throws "resource
    // missing in header" when the target is empty
    Resource(char *line, size_t size, size_t begin);
    virtual ~Resource() = default;

    const char *data() const { return _data; }
    size_t size() const { return _length; }
    std::string_view str() const { return {_data, _length}; }

    // the position after the white space that follows the target
    size_t end() const { return _end; }

    // the target up to its first "?", all of it without one
    std::string_view path() const;

    // the text after the first "?", empty without one
    std::string_view variables() const;
};

}
