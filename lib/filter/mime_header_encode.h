#pragma once
#include <string>

#include "filter/filter.h"
#include "filter/mime_header_encoding.h"
#include "filter/word_splitter.h"

namespace Zorvane::Filter {

/**
 *  Writes a header value word by word, folded to the preferred line length:
 *  words that can stand as they are pass unchanged, runs of the others are
 *  written as Q-encoded UTF-8 words. The input is taken to be UTF-8.
 *
 *  Owns its stages; the next element is not owned. The last word is held
 *  until the filter is destroyed, so destroy it before reading the output.
 */
class MimeHeaderEncode : public Filter
{
public:
    /**
     *  Takes one word at a time, without white space.
     */
    class Encoder : public Filter
    {
    private:
        // the longest encoded word RFC 2047 allows
        static constexpr size_t longestWord = 75;

        std::string _waiting;
        size_t _preferred;
        size_t _left;
        // nothing written yet on the current line
        bool _start = true;
        MimeHeaderEncoding _encoding;
        const char *_specials;
        // the next word is an encoded word left as it was read: written as it is
        bool _asRead = false;

        size_t write(const char *data, size_t size, bool persistent);

    public:
        Encoder(size_t column, size_t preferred, const MimeHeaderEncoding &encoding, Result *next);
        ~Encoder() override;

        // whether a word can be written as it is
        bool printable(const char *word, size_t length) const;
        // the next word given is an encoded word a decoder left as it was read, which stays one
        void asRead() { _asRead = true; }
        // starts a continuation line
        size_t nextline();
        // writes the waiting words as encoded words
        size_t flushBuffer();

        size_t flush() override;
        using Filter::process;
        size_t process(const char *word, size_t length, bool persistent) override;
    };

private:
    Encoder _encoder;
    WordSplitter _words;

public:
    // column: where the value starts on its line
    MimeHeaderEncode(Result *next, size_t column, size_t preferred, const MimeHeaderEncoding &encoding)
        : Filter(&_words), _encoder(column, preferred, encoding, next), _words(&_encoder)
    {}
    MimeHeaderEncode(const MimeHeaderEncode &) = delete;
    MimeHeaderEncode &operator=(const MimeHeaderEncode &) = delete;
    ~MimeHeaderEncode() override = default;

    /**
     *  The next word given is an encoded word a decoder could not decode
     *  and left as it was read: written again as it is, not as literal text,
     *  so that a reader decodes it as it would have. Told while no word is
     *  held, after the white space that ends the one before.
     */
    void asRead() { _encoder.asRead(); }
};

}
