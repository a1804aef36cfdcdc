/*
 * Writes input into the base64 BIO in pieces of at most 64 KiB and, after each write, moves the
 * text in the memory BIO to the result. flush pads the last group, passes it on and makes fresh
 * BIOs before flushing the result.
 */
#include "filter/base64_encode.h"

#include <algorithm>

#include "openssl/functions.h"

namespace Zorvane::Filter {

namespace {

constexpr int shouldRetry = 8;
constexpr int controlFlush = 11;

}

size_t Base64Encode::passPending()
{
    const char *data;
    size_t size = _bios.pending(&data);
    size_t count = size > 0 ? _next->append(data, size, false) : 0;
    // Emptied after each pass, so no text reaches the result twice.
    _bios.clear();
    return count;
}

size_t Base64Encode::process(const char *data, size_t size, bool persistent)
{
    (void)persistent;
    size_t count = 0;
    for (size_t offset = 0; offset < size;) {
        int piece = static_cast<int>(std::min(size - offset, pieceSize));
        int written = OpenSSL::BIO_write(_bios.base64(), data + offset, piece);
        if (written <= 0) {
            // With the retry flag set, the same offset is written again; otherwise the count so
            // far is returned and the rest is not written.
            if (OpenSSL::BIO_test_flags(_bios.base64(), shouldRetry)) continue;
            return count;
        }
        offset += written;
        count += passPending();
    }
    return count;
}

size_t Base64Encode::flush()
{
    // The flush control writes out the waiting bytes of an unfinished group, padded with "=".
    OpenSSL::BIO_ctrl(_bios.base64(), controlFlush, 0, nullptr);
    size_t count = passPending();
    // a flushed base64 BIO is done; what follows is a new text
    _bios.renew();
    return count + _next->flush();
}

Base64Encode::~Base64Encode()
{
    try {
        flush();
    } catch (...) {
        // a destructor cannot report; the bytes of the last group are lost
    }
}

}
