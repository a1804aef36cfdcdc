/*
 * Splits a stream at delimiter bytes, sending each completed piece on through a Run over the
 * caller's block, keeping the unfinished tail in _held and counting its bytes and characters for
 * held().
 */
#include "filter/buffer_until.h"

#include "filter/run.h"

namespace Zorvane::Filter {

size_t BufferUntil::release()
{
    size_t count = _next->append(_held.data(), _held.size(), false);
    _held.clear();
    return count;
}

size_t BufferUntil::process(const char *data, size_t size, bool persistent)
{
    if (size == 0) return 0;
    Run run(_next, data, persistent);
    const char *end = data + size;
    for (const char *p = data; p < end; ++p) {
        if (!_delimiters(*p)) continue;
        if (_held.empty()) {
            run.cutAlways(p, 1);
            continue;
        }
        // A piece begun in an earlier block is joined with this block's part so that it goes on as
        // one append.
        _held.append(run.start(), p - run.start());
        run.insert(_held.data(), _held.size(), false);
        _held.clear();
        _size = BufferSize(1, 1);
        run.restart(p + 1);
    }
    for (const char *p = run.start(); p < end; ++p) {
        _size.add(*p);
    }
    _held.append(run.start(), end - run.start());
    return run.count();
}

size_t BufferUntil::flush()
{
    if (_held.empty()) return _next->flush();
    size_t count = release();
    _size = BufferSize(1, 1);
    return count + _next->flush();
}

BufferUntil::~BufferUntil()
{
    // The held piece is released and the next element flushed only when something is held.
    if (_held.empty()) return;
    release();
    _next->flush();
}

}
