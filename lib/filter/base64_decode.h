#pragma once
#include <string>

#include "filter/base64_bios.h"
#include "filter/filter.h"

namespace Zorvane::Filter {

/**
 *  Base64 decoding through OpenSSL's base64 BIO, giving the same bytes
 *  whatever the block sizes: the filter drops line breaks itself and hands
 *  the BIO only whole 4-character groups, because the BIO loses short blocks
 *  and a last line without a line end. A padded group ends one text; what
 *  follows is decoded as the next. An unpadded last group is completed at
 *  destruction.
 */
class Base64Decode : public Filter
{
private:
    static constexpr size_t groupSize = 4;
    static constexpr size_t outputSize = 4096;
    // the largest piece of groups written into the BIO at once
    static constexpr size_t pieceSize = 1u << 16;

    Base64Bios _bios;
    bool _lines;
    // characters of an unfinished group
    std::string _held;

    size_t decode(const char *data, size_t size);
    size_t feed(const char *data, size_t size);
    size_t drain();

public:
    // lines: the text is broken into lines
    Base64Decode(Result *next, bool lines) : Filter(next), _lines(lines) {}
    ~Base64Decode() override;

    using Filter::process;
    size_t process(const char *data, size_t size, bool persistent) override;

    bool lines() const { return _lines; }
};

}
