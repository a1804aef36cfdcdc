#pragma once
#include <string>

#include "filter/buffer_until.h"
#include "filter/filter.h"
#include "filter/strip.h"

namespace Zorvane::Filter {

/**
 *  Splits a text into words at spaces, CR, LF and tabs, drops empty words,
 *  and hands each word to the stage behind it (not owned) in one append. The
 *  last, unfinished word is held until a flush or the splitter's destruction,
 *  which passes it on (as a copy) and flushes the stage.
 */
class WordSplitter : public Filter
{
public:
    // the white space words are split at
    static constexpr const char *delimiters = " \r\n\t";

private:
    Strip _strip;
    BufferUntil _words;

public:
    explicit WordSplitter(Result *stage) : Filter(&_words), _strip(stage, delimiters), _words(&_strip, delimiters) {}
    WordSplitter(const WordSplitter &) = delete;
    WordSplitter &operator=(const WordSplitter &) = delete;
    ~WordSplitter() override
    {
        try {
            _words.flush();
        } catch (...) {
            // a destructor cannot report; the last word is lost
        }
    }

    // the unfinished word
    const std::string &held() const { return _words.heldText(); }
};

}
