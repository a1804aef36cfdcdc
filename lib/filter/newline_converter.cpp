/*
 * Rewrites line endings block by block: the bytes between endings pass through a Run, and each
 * ending that converts selects for the mode is replaced by the newline text. A CR that ends a
 * block is remembered so that an LF opening the next block is skipped, and flush clears that
 * memory.
 */
#include "filter/newline_converter.h"

#include "filter/run.h"

namespace Zorvane::Filter {

bool NewlineConverter::converts(bool pair, bool cr) const
{
    if (_mode == keepPairs) return !pair;
    if (_mode == keepLineFeeds) return cr;
    return true;
}

size_t NewlineConverter::process(const char *data, size_t size, bool persistent)
{
    if (size == 0) return 0;
    const char *end = data + size;
    const char *p = data;
    // the CR before this LF ended the previous block and was converted
    if (_pendingCr && *p == '\n') ++p;
    Run run(_next, p, persistent);
    for (; p < end; ++p) {
        if (*p != '\r' && *p != '\n') continue;
        bool cr = *p == '\r';
        // A CR that is the last byte of the block counts as a lone CR here, because p + 1 reaches
        // end.
        bool pair = cr && p + 1 < end && p[1] == '\n';
        size_t length = pair ? 2 : 1;
        if (converts(pair, cr)) {
            run.cutAlways(p, length);
            run.insert(_newline, _size, true);
        }
        p += length - 1;
    }
    run.cutAlways(end);
    _pendingCr = end[-1] == '\r';
    return run.count();
}

size_t NewlineConverter::flush()
{
    _pendingCr = false;
    return _next->flush();
}

}
