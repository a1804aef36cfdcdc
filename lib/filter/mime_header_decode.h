#pragma once
#include <string>

#include "filter/filter.h"
#include "filter/word_splitter.h"

namespace Zorvane::Filter {

/**
 *  Decodes a header value word by word: encoded words are converted into the
 *  target charset, other words pass as they are; white space between two
 *  encoded words disappears, every other run of it becomes one space.
 *
 *  Owns its stages; the next element is not owned. The last word is held
 *  until the filter is destroyed, so destroy it before reading the output.
 */
class MimeHeaderDecode : public Filter
{
public:
    /**
     *  Takes one word at a time, without white space. The encoded words of
     *  the text decode to a line each, or more for a longer word
     *  (MimeWord::longestDecodedOf), and to a line and MimeWord::growth
     *  times their own size in all: one that would pass either is written
     *  as it was read.
     */
    class Decoder : public Filter
    {
    private:
        std::string _charset;
        size_t _words = 0;
        bool _encoded = false;
        // the bytes of the encoded words read, and what they decoded to
        size_t _encodedBytes = 0;
        size_t _decodedBytes = 0;

    public:
        Decoder(Result *next, const char *charset) : Filter(next), _charset(charset) {}
        ~Decoder() override = default;

        using Filter::process;
        size_t process(const char *word, size_t length, bool persistent) override;
    };

private:
    Decoder _decoder;
    WordSplitter _words;

public:
    MimeHeaderDecode(const char *charset, Result *next) : Filter(&_words), _decoder(next, charset), _words(&_decoder) {}
    MimeHeaderDecode(const MimeHeaderDecode &) = delete;
    MimeHeaderDecode &operator=(const MimeHeaderDecode &) = delete;
    ~MimeHeaderDecode() override = default;
};

}
