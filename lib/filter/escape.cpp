/*
 * Scans each block for members of the set and, through a Run, adds the escape character in front
 * of each one found.
 */
#include "filter/escape.h"

#include <cstring>

#include "filter/run.h"

namespace Zorvane::Filter {

size_t Escape::process(const char *data, size_t size, bool persistent)
{
    Run run(_next, data, persistent);
    const char *end = data + size;
    for (const char *p = data; p < end; ++p) {
        // strchr also matches the terminating zero, so a zero byte in the data is always escaped.
        if (!std::strchr(_set, *p)) continue;
        // the byte itself starts the next run
        run.cut(p);
        run.insert(&_escape, 1, false);
    }
    run.cut(end);
    return run.count();
}

}
