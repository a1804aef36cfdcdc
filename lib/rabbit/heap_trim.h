#pragma once
#include <cstddef>

#include "event/handlers.h"
#include "event/idle_watcher.h"
#include "event/loop.h"

namespace Zorvane::Rabbit {

/**
 *  Gives the memory of large documents back to the system once they are
 *  freed. A JSON document is many small allocations; freed, they stay in
 *  the allocator's free lists inside the heap, where trimming its top does
 *  not reach them (a 4 MB array of small objects left some 300 MB held).
 *  Once the bytes told released since the last trim pass the threshold,
 *  the next idle pass of the loop, when the turn that freed them is over,
 *  calls malloc_trim, which returns every free page of every arena.
 *
 *  Owned by the service's application; main loop only.
 */
class HeapTrim : private Event::IdleHandler
{
public:
    /** the bytes released between two trims at least, by default */
    static constexpr size_t defaultThreshold = size_t(64) << 20;

    explicit HeapTrim(Event::Loop *loop, size_t threshold = defaultThreshold);
    HeapTrim(const HeapTrim &) = delete;
    HeapTrim &operator=(const HeapTrim &) = delete;
    virtual ~HeapTrim() = default;

    /** something that held this many bytes is (or is about to be) freed */
    void released(size_t bytes);

    /** how many times the heap was trimmed */
    size_t trims() const { return _trims; }

private:
    Event::Loop *_loop;
    size_t _threshold;
    size_t _released = 0;
    size_t _trims = 0;
    Event::IdleWatcher _idle{this};

    void onIdle() override;
};

}
