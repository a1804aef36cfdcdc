#pragma once
#include <cstddef>

namespace Zorvane::Mime {

/**
 *  The name of a parameter with its RFC 2231 suffix ("*2", "*2*" or "*"),
 *  read from the start of a text up to (not including) the equals sign.
 *  Points into the text, which must outlive it. Throws "invalid parameter
 *  key" when the name is empty.
 */
class ParamKey
{
private:
    const char *_text;
    size_t _name = 0;
    bool _sectioned = false;
    bool _extended = false;
    unsigned _section = 0;
    size_t _size = 0;

    // reads a suffix that starts with the asterisk at position; false when there is none
    bool suffix(const char *text, size_t length, size_t position);

public:
    ParamKey(const char *text, size_t length);
    virtual ~ParamKey() = default;

    const char *name() const { return _text; }
    // the characters before the suffix
    size_t nameLength() const { return _name; }
    bool sectioned() const { return _sectioned; }
    bool extended() const { return _extended; }
    unsigned section() const { return _section; }
    // name and suffix
    size_t size() const { return _size; }

    // whether the name equals a text, ignoring case
    bool equals(const char *name, size_t length) const;
    // whether a key reads from the start of the text: the constructor does not throw
    static bool starts(const char *text, size_t length);
};

}
