#pragma once
#include "filter/line_length.h"
#include "filter/word_splitter.h"

namespace Zorvane::Filter {

/**
 *  Re-joins the words of a text with single spaces and starts a continuation
 *  line ("\r\n ") before a word that would pass the preferred line length. A
 *  word is never cut: one longer than the line stands on a line of its own.
 *
 *  Owns its stages (word splitter, empty-word remover, encoder); the target is
 *  not owned and must outlive the wrapper. The last word is held until the
 *  wrapper is destroyed, so destroy it before reading the output.
 */
class WordWrap : public LineLength
{
public:
    /**
     *  Writes one word at a time into the target, with the separating space
     *  or fold in front of it.
     */
    class Encoder : public Filter
    {
    private:
        // maximum bytes and preferred characters; only the latter folds
        BufferSize _limits;
        BufferSize _line;
        // nothing written yet on the current line
        bool _start = true;

    public:
        Encoder(LineLength *target, size_t maximum, size_t preferred, const BufferSize &line)
            : Filter(target), _limits(maximum, preferred), _line(line)
        {}
        ~Encoder() override = default;

        using Filter::process;
        size_t process(const char *word, size_t length, bool persistent) override;

        const BufferSize &line() const { return _line; }
        size_t preferred() const { return _limits.characters; }
    };

private:
    Encoder _encoder;
    WordSplitter _words;

public:
    // line: the target's current line size (its size()); the first word gets no space before it
    WordWrap(LineLength *target, size_t maximum, size_t preferred, const BufferSize &line)
        : LineLength(&_words), _encoder(target, maximum, preferred, line), _words(&_encoder)
    {}
    WordWrap(const WordWrap &) = delete;
    WordWrap &operator=(const WordWrap &) = delete;
    ~WordWrap() override = default;

    // the size the current line will have once the held word is written
    BufferSize size() const override;
};

}
