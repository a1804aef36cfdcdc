#pragma once
#include <cstddef>
#include <string>

namespace Zorvane::Mime {

/**
 *  The local part of an address read from the start of a text: words and
 *  quoted strings joined by dots, decoded (RFC 2047 encoded words included).
 *  Throws "empty local part" or "invalid local part".
 */
class LocalPart
{
private:
    std::string _value;
    size_t _consumed = 0;
    // raw 8-bit bytes in a word or a quoted string (decoded encoded words do not count)
    bool _eightbit = false;

public:
    LocalPart(const char *text, size_t length);
    virtual ~LocalPart() = default;
    const std::string &value() const { return _value; }
    size_t consumed() const { return _consumed; }
    bool eightbit() const { return _eightbit; }
};

}
