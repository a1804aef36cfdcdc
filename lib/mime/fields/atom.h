#pragma once
#include <cstddef>

namespace Zorvane::Mime {

/**
 *  An RFC 5322 atom read from the start of a text, with the white space and
 *  comments around it when cfws is set. Points into the text, which must
 *  outlive it. The atom text may be empty; only a broken comment throws.
 */
class Atom
{
private:
    const char *_text = nullptr;
    size_t _size = 0;
    size_t _before = 0;
    size_t _after = 0;
    bool _ascii = true;

public:
    Atom(const char *text, size_t length, bool cfws);
    // the same without a throw: a broken comment sets fault to the error
    // the other throws, and the atom is then of no use
    Atom(const char *text, size_t length, bool cfws, const char *&fault);
    virtual ~Atom() = default;

    // the atom text, between the white space before and after it
    const char *data() const { return _text + _before; }
    size_t length() const { return _size - _before - _after; }
    // the bytes consumed, white space and comments included
    size_t size() const { return _size; }
    size_t before() const { return _before; }
    size_t after() const { return _after; }
    // whether every atom byte is 7-bit
    bool ascii() const { return _ascii; }
};

}
