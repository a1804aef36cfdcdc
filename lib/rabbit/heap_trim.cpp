#include "rabbit/heap_trim.h"

#include <malloc.h>

namespace Zorvane::Rabbit {

HeapTrim::HeapTrim(Event::Loop *loop, size_t threshold) : _loop(loop), _threshold(threshold) {}

void HeapTrim::released(size_t bytes)
{
    _released += bytes;
    if (_released < _threshold || _idle.running()) return;
    _idle.start(_loop->loop());
}

void HeapTrim::onIdle()
{
    _idle.stop();
    _released = 0;
    ++_trims;
    malloc_trim(0);
}

}
