#pragma once
#include <string_view>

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
    bool _persistent;

    // the decoded bytes of a Q word are passed on this many at a time
    static constexpr size_t qBlockSize = 1024;

    size_t writeQ(Result *result) const;
    // the charset's name with a zero byte after it, into Converters::longestName + 1
    // bytes; false for a name longer than that
    bool charsetName(char *name) const;

public:
    MimeWord(const char *text, size_t length, bool persistent);

    bool encoded() const { return _encoding != 0; }
    char encoding() const { return _encoding; }
    std::string_view charset() const { return _charset; }
    // the encoded text of an encoded word, else the whole word
    const char *data() const { return _data; }
    size_t size() const { return _size; }

    // writes the text, encoded words converted into the charset on a
    // converter kept for the next word of the same charset; writes nothing for
    // a word whose charset cannot be converted or whose text the result
    // refuses, and throws only what is no fault of the word (std::bad_alloc)
    size_t write(const char *charset, Result *result) const;
};

}
