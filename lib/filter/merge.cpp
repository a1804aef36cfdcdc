/*
 * Replaces each run of bytes from _set with one copy of _replacement, cutting the run's bytes
 * through Run. _inRun carries a run across calls, so a run split over blocks gets one replacement.
 */
#include "filter/merge.h"

#include "filter/run.h"

namespace Zorvane::Filter {

size_t Merge::process(const char *data, size_t size, bool persistent)
{
    Run run(_next, data, persistent);
    const char *end = data + size;
    for (const char *p = data; p < end; ++p) {
        if (_set.find(*p) == std::string::npos) {
            _inRun = false;
            continue;
        }
        if (_inRun) {
            // a further byte of the run: dropped
            run.cut(p, 1);
            continue;
        }
        run.cut(p, 1);
        run.insert(_replacement.data(), _replacement.size(), false);
        _inRun = true;
    }
    run.cutAlways(end);
    return run.count();
}

}
