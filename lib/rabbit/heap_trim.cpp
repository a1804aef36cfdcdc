#include "rabbit/heap_trim.h"

#include <new>

#include <malloc.h>

namespace Zorvane::Rabbit {

HeapTrim::HeapTrim(Event::Loop *loop, size_t threshold)
    : _loop(loop), _own(std::make_unique<Event::Worker>(loop)), _worker(_own.get()), _threshold(threshold),
      _trimmer([] { malloc_trim(0); })
{}

HeapTrim::HeapTrim(Event::Loop *loop, Event::Worker *worker, size_t threshold)
    : _loop(loop), _worker(worker), _threshold(threshold), _trimmer([] { malloc_trim(0); })
{}

void HeapTrim::released(size_t bytes)
{
    _released += bytes;
    if (_released < _threshold || _trimming || _idle.running()) return;
    _idle.start(_loop->loop());
}

void HeapTrim::onIdle()
{
    _idle.stop();
    try {
        // the trimmer is copied: the work touches nothing of this object's
        _worker->post([trimmer = _trimmer] { trimmer(); }, [this] { trimmed(); });
    } catch (const std::bad_alloc &) {
        // no room to hand it over: the next release tries again
        return;
    }
    _trimming = true;
    _released = 0;
}

void HeapTrim::trimmed()
{
    _trimming = false;
    ++_trims;
    // what was released while it ran waits for no further release
    released(0);
}

}
