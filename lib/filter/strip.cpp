/*
 * Passes each block through a Run and cuts out every byte in the set, so the stretches between
 * those bytes go on as separate blocks.
 */
#include "filter/strip.h"

#include "filter/run.h"

namespace Zorvane::Filter {

size_t Strip::process(const char *data, size_t size, bool persistent)
{
    Run run(_next, data, persistent);
    const char *end = data + size;
    for (const char *p = data; p < end; ++p) {
        if (_set(*p)) run.cut(p, 1);
    }
    run.cut(end);
    return run.count();
}

}
