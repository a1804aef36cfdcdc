#pragma once
#include <cstddef>

#include "filter/result.h"

namespace Zorvane::Filter {

/**
 *  What OpenSSL's base64 BIO without line breaks (BIO_f_base64 with
 *  BIO_FLAGS_BASE64_NO_NL over a memory BIO) makes of whole groups, without
 *  a BIO: the BIO reads its source in blocks of at most blockSize characters
 *  and decodes each with one call of EVP_DecodeBlock, counting one or two
 *  "=" at the end of a block as bytes not sent; a block the call refuses ends
 *  the BIO's output for good, so nothing is decoded here either until
 *  restart(), where a fresh BIO would be made. Decoded bytes are passed on
 *  in outputSize blocks, the last one at drain(), as reads of the BIO give
 *  them, so a result that refuses part of the text sees the same blocks.
 *  Used for one text at a time on one thread; makes no heap block.
 */
class Base64Blocks
{
public:
    // the BIO's read block, and the bytes of one read a caller asks for
    static constexpr size_t blockSize = 1024;
    static constexpr size_t outputSize = 4096;

private:
    static constexpr size_t groupSize = 4;
    static constexpr size_t groupBytes = 3;

    Result *_next;
    bool _refused = false;
    char _output[outputSize];
    size_t _held = 0;
    size_t _count = 0;

    void hold(const char *bytes, size_t size);
    void pass();

public:
    explicit Base64Blocks(Result *next) : _next(next) {}
    Base64Blocks(const Base64Blocks &) = delete;
    Base64Blocks &operator=(const Base64Blocks &) = delete;

    /** decodes a block of whole groups, at most blockSize characters */
    void decode(const char *groups, size_t size);
    /** passes on the bytes held; what the result took since the last drain */
    size_t drain();
    /** the state of a fresh BIO: a refused block no longer stops the output */
    void restart() { _refused = false; }
};

}
