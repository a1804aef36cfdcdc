/*
 * Writes blocks to an output stream and reports how far the write position grew. When either
 * position is unavailable, it reports the fallback instead: the block size for writes and 0 for
 * flushes.
 */
#include "filter/stream.h"

namespace Zorvane::Filter {

size_t Stream::growth(std::streampos before, size_t fallback) const
{
    std::streampos after = _stream->tellp();
    if (before == std::streampos(-1) || after == std::streampos(-1)) return fallback;
    // A position that did not grow, or moved back, counts as 0.
    return after > before ? static_cast<size_t>(after - before) : 0;
}

size_t Stream::append(const char *data, size_t size, bool persistent)
{
    (void)persistent;
    std::streampos before = _stream->tellp();
    _stream->write(data, static_cast<std::streamsize>(size));
    return growth(before, size);
}

size_t Stream::flush()
{
    std::streampos before = _stream->tellp();
    _stream->flush();
    return growth(before, 0);
}

}
