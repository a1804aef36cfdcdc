/*
 * Percent-encodes each byte that allowed() rejects, cutting the run at that byte and inserting its
 * escape.
 */
#include "filter/hex_encode.h"

#include <cstring>

#include "filter/run.h"
#include "filter/url_encode.h"

namespace Zorvane::Filter {

bool HexEncode::allowed(char c) const
{
    constexpr char firstPrintable = 0x20;
    constexpr char lastPrintable = 0x7E;
    // char may be signed, so bytes from 0x80 up compare as negative and are encoded too.
    if (c < firstPrintable || c > lastPrintable) return false;
    // strchr would match a zero byte, but the range test has already rejected it.
    return !_set || !std::strchr(_set, c);
}

size_t HexEncode::process(const char *data, size_t size, bool persistent)
{
    Run run(_next, data, persistent);
    const char *end = data + size;
    for (const char *p = data; p < end; ++p) {
        if (allowed(*p)) continue;
        run.cut(p, 1);
        PercentEscape escape(static_cast<unsigned char>(*p));
        run.insert(escape.data(), PercentEscape::size, false);
    }
    run.cut(end);
    return run.count();
}

}
