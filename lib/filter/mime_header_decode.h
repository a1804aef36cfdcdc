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
     *  Takes one word at a time, without white space.
     */
    class Decoder : public Filter
    {
    private:
        std::string _charset;
        size_t _words = 0;
        bool _encoded = false;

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
