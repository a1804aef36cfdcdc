#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace Zorvane::Mime {

/**
 *  Where a name or value of a parameter list stands, in 8 bytes: an offset
 *  and a length in the field's text or in the list's own store. A list may
 *  hold millions of parameters a peer chose, so each is two of these, never
 *  a node or a string of its own.
 */
class ParamSpan
{
private:
    static constexpr uint32_t storedBit = uint32_t(1) << 31;

    uint32_t _offset = 0;
    // the top bit: in the store, not the text
    uint32_t _length = 0;

public:
    // the longest span, and the longest text a list reads
    static constexpr size_t largest = storedBit - 1;
    // the furthest offset
    static constexpr size_t furthest = UINT32_MAX;

    ParamSpan() = default;
    // throws std::length_error past the bounds: a store that large is a want of memory, not a fault of the text
    ParamSpan(size_t offset, size_t length, bool stored)
        : _offset(static_cast<uint32_t>(offset)), _length(static_cast<uint32_t>(length) | (stored ? storedBit : 0))
    {
        if (offset > furthest || length > largest) throw std::length_error("parameter list too long");
    }

    // the value of a parameter whose text (a quoted string or a token, of
    // the size its refusal measured) stands at an offset of a text: where it
    // stands, or for a quoted string with something to unescape, where it
    // was unescaped to at the end of a buffer
    static ParamSpan value(const char *text, size_t offset, size_t size, std::string &buffer);

    size_t offset() const { return _offset; }
    size_t length() const { return _length & ~storedBit; }
    bool stored() const { return (_length & storedBit) != 0; }
};

/** one parameter of a list: its name (without an RFC 2231 suffix) and its value */
struct ParamEntry
{
    ParamSpan name;
    ParamSpan value;
};

}
