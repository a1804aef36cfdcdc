#pragma once
#include <algorithm>
#include <string>
#include <string_view>

#include "filter/bounded_string.h"
#include "filter/result.h"

namespace Zorvane::Filter {

/**
 *  One word of a header value: an RFC 2047 encoded word ("=?charset?q?...?="
 *  or "?b?") or any other word, which is written unchanged. Points into the
 *  text it was made from, which must outlive it.
 */
class MimeWord
{
private:
    // points into the text, as the rest: a word copies nothing of it
    std::string_view _charset;
    // 'q' or 'b', or 0 for a word that is not an encoded word
    char _encoding = 0;
    const char *_data;
    size_t _size;
    // the whole word as read, "=?" to "?=" for an encoded word
    const char *_word;
    size_t _wordSize;
    bool _persistent;

    // the decoded bytes of a Q word are passed on this many at a time
    static constexpr size_t qBlockSize = 1024;

    // the decoded bytes, into the conversion; when a bounded sink is given,
    // they stop at the end of a block once it has passed its limit
    size_t writeQ(Result *result, const BoundedString *sink) const;
    size_t writeB(Result *result, const BoundedString *sink) const;
    // the charset's name with a zero byte after it, into Converters::longestName + 1
    // bytes; false for a name longer than that
    bool charsetName(char *name) const;

public:
    // what one encoded word may decode to: a line (a word of mail is at most 75 characters, which no charset makes
    // more than 900 bytes of; TSCII makes 12 bytes of UTF-8 of one, 9 times its base64)
    static constexpr size_t longestDecoded = 998;
    // what a text of many words may grow to beyond a line: so many times their encoded size (no charset of mail
    // makes more of a common text: base64 of a character of three UTF-8 bytes in a one-byte charset is 2.25 times)
    static constexpr size_t growth = 3;
    // what one encoded word of that size may decode to: a line, or growth times its size for a word longer than
    // mail allows, which mailers write (a Subject of 400 CJK characters as one word of some 1600 bytes)
    static size_t longestDecodedOf(size_t size) { return std::max(longestDecoded, growth * size); }

    /** what decode() made of a word */
    enum class Decoded : unsigned char { whole, dropped, passed };

    MimeWord(const char *text, size_t length, bool persistent);

    bool encoded() const { return _encoding != 0; }
    char encoding() const { return _encoding; }
    std::string_view charset() const { return _charset; }
    // the encoded text of an encoded word, else the whole word
    const char *data() const { return _data; }
    size_t size() const { return _size; }
    // the word as read
    std::string_view text() const { return {_word, _wordSize}; }

    // appends the decoded text of an encoded word, converted into the charset,
    // to the string when it is no longer than limit bytes: whole; dropped
    // when its charset cannot be converted; passed when it would be longer,
    // decoding stopped a block past the limit. The string is left as it was
    // unless whole. Throws only what is no fault of the word (std::bad_alloc)
    Decoded decode(const char *charset, std::string &into, size_t limit) const;

    // writes the text, encoded words converted into the charset on a
    // converter kept for the next word of the same charset; writes nothing for
    // a word whose charset cannot be converted or whose text the result
    // refuses, and throws only what is no fault of the word (std::bad_alloc)
    size_t write(const char *charset, Result *result) const;
    // the same for an encoded word whose decoded text is no longer than
    // limit bytes (added to decoded); one that would be longer is written as
    // it was read (left encoded), decoded no further than a block past it
    size_t writeWithin(const char *charset, Result *result, size_t limit, size_t &decoded) const;
};

}
