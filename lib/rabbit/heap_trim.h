#pragma once
#include <cstddef>
#include <functional>
#include <memory>

#include "event/handlers.h"
#include "event/idle_watcher.h"
#include "event/loop.h"
#include "event/worker.h"

namespace Zorvane::Rabbit {

/**
 *  Gives the memory of large documents back to the system once they are
 *  freed. A JSON document is many small allocations; freed, they stay in
 *  the allocator's free lists inside the heap, where trimming its top does
 *  not reach them (a 4 MB array of small objects left some 300 MB held).
 *  Once the bytes told released since the last trim pass the threshold,
 *  the next idle pass of the loop, when the turn that freed them is over,
 *  hands malloc_trim to a thread beside the loop: it returns every free
 *  page, one madvise per free block, tens of milliseconds for the few
 *  hundred megabytes a large document leaves. It holds the arena's lock
 *  meanwhile, so the loop waits only should it need the lock itself; on
 *  the loop it would stand still for all of it.
 *
 *  The trim runs on the worker given (the reading thread, between two
 *  reads, so that it does not contend with one), or on a thread of its
 *  own. One trim is in hand at a time; what is released meanwhile counts
 *  towards the next. Owned by the service's application, which keeps a
 *  given worker alive as long as this; main loop only.
 */
class HeapTrim : private Event::IdleHandler
{
public:
    /** the bytes released between two trims at least, by default */
    static constexpr size_t defaultThreshold = size_t(64) << 20;
    /** what gives the free pages back: malloc_trim(0), but for tests */
    using Trimmer = std::function<void()>;

    /** trims on a thread of its own */
    explicit HeapTrim(Event::Loop *loop, size_t threshold = defaultThreshold);
    /** trims on the worker given, between its other work */
    HeapTrim(Event::Loop *loop, Event::Worker *worker, size_t threshold = defaultThreshold);
    HeapTrim(const HeapTrim &) = delete;
    HeapTrim &operator=(const HeapTrim &) = delete;
    virtual ~HeapTrim() = default;

    /** something that held this many bytes is (or is about to be) freed */
    void released(size_t bytes);

    /** how many times the heap was trimmed */
    size_t trims() const { return _trims; }

    /** replaces malloc_trim; called on the worker's thread */
    void trimmer(Trimmer trimmer) { _trimmer = std::move(trimmer); }

private:
    Event::Loop *_loop;
    // a thread of its own when none is given
    std::unique_ptr<Event::Worker> _own;
    Event::Worker *_worker;
    size_t _threshold;
    size_t _released = 0;
    size_t _trims = 0;
    // a trim posted whose end has not come
    bool _trimming = false;
    Trimmer _trimmer;
    Event::IdleWatcher _idle{this};

    void onIdle() override;
    // the trim is over: released meanwhile, the next may start
    void trimmed();
};

}
