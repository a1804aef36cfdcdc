#pragma once
#include <cstddef>

namespace Zorvane::Mime {

/**
 *  How a text may be written unquoted: a mask of five classes, narrowed by
 *  every character the text holds.
 */
class Formatting
{
public:
    static constexpr unsigned long asciiBit = 1;
    static constexpr unsigned long atomBit = 2;
    static constexpr unsigned long phraseBit = 4;
    static constexpr unsigned long paramBit = 8;
    static constexpr unsigned long dottedatomBit = 16;
    static constexpr unsigned long all = 31;

private:
    unsigned long _mask = all;
    // the character before the next one, to catch a full stop after a full stop
    char _previous = 0;
    bool _empty = true;

public:
    Formatting() = default;
    Formatting(const char *text, size_t length);
    virtual ~Formatting() = default;

    // folds one more character into the mask
    void process(char c);
    // keeps only the given bits
    void add(unsigned long bits) { _mask &= bits; }

    unsigned long mask() const { return _mask; }
    // every byte 7-bit, no control character
    bool ascii() const { return _mask & asciiBit; }
    // an RFC 5322 atom
    bool atom() const { return _mask & atomBit; }
    // an RFC 5322 phrase: atoms separated by spaces
    bool phrase() const { return _mask & phraseBit; }
    // an RFC 2045 parameter token
    bool param() const { return _mask & paramBit; }
    // an RFC 5322 dot-atom
    bool dottedatom() const { return _mask & dottedatomBit; }
};

}
