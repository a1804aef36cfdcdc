#pragma once
#include <algorithm>
#include <memory>
#include <string>

#include "filter/converters.h"
#include "filter/filter.h"
#include "filter/mime_word.h"
#include "filter/word_splitter.h"

namespace Zorvane::Filter {

class MimeHeaderEncode;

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
     *  times their own size in all; under a Converters::Scope, those of the
     *  whole message to a line and one and a half times the message's size
     *  (Converters::Budget: a word is charged what it decoded to, once where
     *  it stands in the message, whoever reads it again), so that a message
     *  of a million short fields is not a million lines. A word that would
     *  pass any of these is written as it was read.
     */
    class Decoder : public Filter
    {
    private:
        std::string _charset;
        size_t _words = 0;
        bool _encoded = false;
        // the bytes of the encoded words of this text read, and what they decoded to
        Converters::Decoding _text;
        // the message's Budget, when one is being converted on the thread
        std::shared_ptr<Converters::Budget> _message;
        // told of each word written as it was read, so that it stays one; not owned
        MimeHeaderEncode *_asRead = nullptr;
        // the decoded text of the current word
        std::string _decoded;

        size_t writeAsRead(const char *word, size_t length, bool persistent, bool joined);

    public:
        // decoded text written again as encoded words of UTF-8 takes up to four times its bytes: one and a half
        // times the message's bytes (messageGrowth / messageGrowthPer) keeps a rewrite of the message within
        // eight times its size, with room for what is left as it was read; text of any charset mail uses,
        // Tamil in TSCII, Thai, Cyrillic or Greek in base64 of their one-byte charsets included, decodes to
        // less than that beside the addresses and fields of its message, and is decoded whole
        static constexpr size_t messageGrowth = 3;
        static constexpr size_t messageGrowthPer = 2;

        /**
         *  How every reader decodes one encoded word under its message's
         *  Budget (null for none): appended to into when it decodes to no
         *  more than own (what the reader itself allows) and the message's
         *  room, whole or dropped (its charset cannot be converted); a word
         *  read so is charged what it appended, once where it stands. One
         *  the message's room cannot hold is passed, and the room is full
         *  for every word not charged yet.
         */
        static MimeWord::Decoded decode(const MimeWord &word, const char *charset, std::string &into, size_t own,
                                        Converters::Budget *message);

        Decoder(Result *next, const char *charset);
        ~Decoder() override = default;

        /**
         *  The encoder the words go to, told of each word written as it was
         *  read so that it writes it again as it is rather than as literal
         *  text of a word of its own
         */
        void writeAsReadTo(MimeHeaderEncode *encoder) { _asRead = encoder; }

        using Filter::process;
        size_t process(const char *word, size_t length, bool persistent) override;
        /** the words of a whole value, split at white space in place, so that each is read where it stands */
        size_t words(const char *text, size_t length, bool persistent);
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
