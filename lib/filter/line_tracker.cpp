/*
 * Updates the line counts byte by byte, then forwards the whole block unchanged.
 */
#include "filter/line_tracker.h"

namespace Zorvane::Filter {

size_t LineTracker::process(const char *data, size_t size, bool persistent)
{
    for (const char *p = data, *end = data + size; p < end; ++p) {
        // In a CRLF pair the LF restarts the counts again, so both stay 1.
        if (*p == '\r' || *p == '\n') _line = BufferSize(1, 1);
        else _line.add(*p);
    }
    return _next->append(data, size, persistent);
}

}
