#pragma once
#include <string>

#include "filter/converters.h"
#include "filter/filter.h"

namespace Zorvane::Filter {

/**
 *  Converts the stream from one charset into another with iconv; characters
 *  the target lacks are transliterated, invalid bytes dropped. A character
 *  split across two blocks is converted whole; one left incomplete at the end
 *  of the stream is lost. The output is always passed on as a copy.
 *
 *  Some converters hold output back until they see what follows (glibc's
 *  windows-1255, windows-1258 and TCVN keep a base letter until they know
 *  whether a combining mark comes next): flush() at the end of the text
 *  gives it out, and is due before the converter goes back to its owner.
 */
class Charset : public Filter
{
private:
    static constexpr size_t outputSize = 1024;

    Converters::Lease _converter;
    // the start of a character that the next block completes
    std::string _held;

    size_t convert(const char *data, size_t size);

public:
    // throws "Conversion not possible" when iconv knows no such conversion
    Charset(Result *next, const char *from, const char *to);
    // the same without a throw, on a converter taken from Converters (a
    // text may name millions of unknown charsets): one not opened() must not
    // be given data
    Charset(Result *next, Converters::Lease converter);
    Charset(const Charset &) = delete;
    Charset &operator=(const Charset &) = delete;
    ~Charset() override = default;

    // false when iconv knows no such conversion
    bool opened() const { return _converter.opened(); }

    using Filter::process;
    size_t process(const char *data, size_t size, bool persistent) override;
    // what the converter holds back for the end of the text, then the next
    // element's flush; what follows is converted as a new text
    size_t flush() override;
};

}
