/*
 * Decodes blocks of whole groups with EVP_DecodeBlock, gathers the bytes in a fixed buffer and
 * passes it to the result when it fills or at drain(), summing the counts the result reports.
 */
#include "filter/base64_blocks.h"

#include <algorithm>
#include <cstring>

#include "openssl/functions.h"

namespace Zorvane::Filter {

void Base64Blocks::decode(const char *groups, size_t size)
{
    if (_refused || size == 0) return;
    // Room for one full block: 1024 characters / 4 * 3 = 768 bytes.
    unsigned char bytes[blockSize / groupSize * groupBytes];
    int decoded = OpenSSL::EVP_DecodeBlock(bytes, reinterpret_cast<const unsigned char *>(groups), int(size));
    // the BIO takes padding at the end of its block for bytes not sent,
    // whatever the call made of it
    if (groups[size - 1] == '=') {
        --decoded;
        if (groups[size - 2] == '=') --decoded;
    }
    // Once set, every decode() returns at once until restart().
    if (decoded <= 0) {
        _refused = true;
        return;
    }
    hold(reinterpret_cast<const char *>(bytes), size_t(decoded));
}

void Base64Blocks::hold(const char *bytes, size_t size)
{
    while (size > 0) {
        // Fills the buffer to outputSize before passing it on, so 768-byte blocks reach the result
        // as 4096-byte pieces.
        const size_t piece = std::min(size, outputSize - _held);
        std::memcpy(_output + _held, bytes, piece);
        _held += piece;
        bytes += piece;
        size -= piece;
        if (_held == outputSize) pass();
    }
}

void Base64Blocks::pass()
{
    if (_held == 0) return;
    const size_t held = _held;
    // Zeroed before append, so a throwing append leaves no bytes to pass a second time.
    _held = 0;
    _count += _next->append(_output, held, false);
}

size_t Base64Blocks::drain()
{
    pass();
    const size_t count = _count;
    _count = 0;
    return count;
}

}
