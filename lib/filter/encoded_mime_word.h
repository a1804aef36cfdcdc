#pragma once
#include <cstddef>
#include <string>

#include "filter/mime_header_encoding.h"

namespace Zorvane::Filter {

/**
 *  One Q-encoded UTF-8 word ("=?utf-8?q?...?=") made from as much of the
 *  input as fits in the available space, never splitting a UTF-8 character.
 *  Throws "available space is too small for one word" when not even one
 *  input byte fits.
 */
class EncodedMimeWord
{
private:
    std::string _text;
    size_t _taken = 0;
    size_t _length;

public:
    EncodedMimeWord(const char *text, size_t length, size_t available, const MimeHeaderEncoding &encoding);
    virtual ~EncodedMimeWord() = default;

    // the least available space in which a word of a non-empty input holds
    // its first character, so that a writer that folds when there is less
    // never asks for a word that throws (one throw per line of a long value)
    static size_t least(const char *text, size_t length, const MimeHeaderEncoding &encoding);

    // the encoded word
    const std::string &text() const { return _text; }
    // the number of input bytes it holds
    size_t taken() const { return _taken; }
    // the length of the input it was given
    size_t length() const { return _length; }
};

}
