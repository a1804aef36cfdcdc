#pragma once
#include "filter/base64_bios.h"
#include "filter/filter.h"

namespace Zorvane::Filter {

/**
 *  Base64 encoding without line breaks through OpenSSL's base64 BIO. Up to
 *  two bytes of an unfinished group wait inside until more input or flush;
 *  flush completes the text with "=", so input after a flush starts a new
 *  padded text.
 */
class Base64Encode : public Filter
{
private:
    // the largest piece written into the BIO at once (its counts are int)
    static constexpr size_t pieceSize = 1u << 16;

    Base64Bios _bios;

    size_t passPending();

public:
    explicit Base64Encode(Result *next) : Filter(next) {}
    ~Base64Encode() override;

    using Filter::process;
    size_t process(const char *data, size_t size, bool persistent) override;
    size_t flush() override;
};

}
