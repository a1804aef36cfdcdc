#pragma once
#include <cstddef>
#include <string>

namespace Zorvane::Mime {

/**
 *  A quoted string read from the start of a text, unescaped into a string of
 *  its own: CR and LF are dropped and other white space becomes a space. A
 *  text that does not start with a double quote gives an empty string; a
 *  broken one throws.
 */
class QuotedString
{
private:
    std::string _value;
    size_t _size = 0;
    bool _eightbit = false;

public:
    QuotedString(const char *text, size_t length);
    virtual ~QuotedString() = default;

    // the unescaped content
    const std::string &value() const { return _value; }
    // the bytes consumed, quotes included
    size_t size() const { return _size; }
    // whether a byte of 0x80 or above was consumed
    bool eightbit() const { return _eightbit; }

    // the bytes a quoted string at the start of the text takes, without
    // unescaping it or a throw: a broken one gives 0 with fault set to the
    // error the constructor throws (for readers that skip broken items)
    static size_t measure(const char *text, size_t length, const char *&fault);
    // appends the unescaped content of the quoted string at the start of the
    // text to a target and gives the bytes it takes (0 when the text does
    // not start with a double quote); throws as the constructor does
    static size_t unescape(const char *text, size_t length, std::string &target, bool &eightbit);
    // whether a quoted string of the size measure gave holds nothing to
    // unescape: its content is then the text between its quotes
    static bool literal(const char *text, size_t size);
};

}
