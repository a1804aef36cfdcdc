#pragma once
#include <cstddef>

#include <sys/uio.h>

#include "network/buffer.h"

namespace Zorvane::Network {

/**
 *  Hands the bytes of the input past those the scanner has seen to its
 *  scan(data, size), block by block and without copying, while its result()
 *  is Scanner::Result::more. The scanner counts what it has seen in size()
 *  from the input's first byte: a reader that finds the end of a head as it
 *  comes in, one byte looked at once however the input grows.
 */
template <typename Scanner> void scanFrom(const Buffer &input, Scanner &scanner)
{
    constexpr size_t vectors = 8;
    iovec pieces[vectors];
    while (scanner.result() == Scanner::Result::more && scanner.size() < input.size()) {
        const size_t count = input.copyto(pieces, vectors, scanner.size(), 0);
        for (size_t i = 0; i < count && scanner.result() == Scanner::Result::more; ++i)
            scanner.scan(static_cast<const char *>(pieces[i].iov_base), pieces[i].iov_len);
    }
}

}
