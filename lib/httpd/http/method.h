#pragma once
#include <cstddef>

namespace Zorvane::Httpd {

/**
 *  The method of a request line, recognised byte for byte (case matters:
 *  "get" is no method) and the position where the request target begins.
 */
class Method
{
public:
    enum code : int { get = 0, head, post, put, remove, connect, options, trace, patch };

private:
    int _code = get;
    size_t _end = 0;

public:
    Method() = default;

    // reads the method at the start of the request line; throws
    // "HTTP method not recognized" or "resource missing in header"
    Method(const char *text, size_t size);
    virtual ~Method() = default;

    int code() const { return _code; }

    // where the request target begins (after the spaces that follow the name)
    size_t end() const { return _end; }

    // the method's name, or "<not recognized>" for an unknown code
    static const char *name(int code);
};

}
