#pragma once
#include <cstddef>

#include "filter/base64_blocks.h"
#include "filter/filter.h"

namespace Zorvane::Filter {

/**
 *  Base64 decoding that gives the bytes OpenSSL's base64 BIO gave when this
 *  filter was built on one, broken text included (a character outside the
 *  alphabet, "=" inside the text), but makes no BIO nor heap block: a word
 *  of a header is decoded on the stack. Line breaks and blanks are dropped;
 *  the rest is decoded as whole 4-character groups, as Base64Blocks reads
 *  them, and a padded group ends one text: what follows is decoded as the
 *  next. The groups of one call are decoded by the end of the call; an
 *  unfinished last group is completed with "=" by finish() or at
 *  destruction. A call left by an exception leaves its text undecoded.
 */
class Base64Decode : public Filter
{
private:
    static constexpr size_t groupSize = 4;
    // the blocks the BIO was given at once, 64 KiB, each read out whole
    static constexpr size_t pieceBlocks = 64;

    Base64Blocks _blocks;
    bool _lines;
    // the characters not decoded yet: at most a block, or an unfinished
    // group between two calls
    char _text[Base64Blocks::blockSize];
    size_t _filled = 0;
    // the blocks decoded since the output was last passed on
    size_t _decoded = 0;

    size_t take(char c);
    size_t decodeBlock();
    size_t endText();
    size_t endCall();

public:
    // lines: the text is broken into lines
    Base64Decode(Result *next, bool lines) : Filter(next), _blocks(next), _lines(lines) {}
    Base64Decode(const Base64Decode &) = delete;
    Base64Decode &operator=(const Base64Decode &) = delete;
    ~Base64Decode() override;

    using Filter::process;
    size_t process(const char *data, size_t size, bool persistent) override;

    /** decodes the unfinished last group, if any; the count the result reports */
    size_t finish();

    bool lines() const { return _lines; }
};

}
