#pragma once
#include "filter/result.h"

namespace Zorvane::Filter {

/**
 *  Helper of the filters that pass most bytes of a block unchanged: the bytes
 *  between the things a filter writes are collected into a run and passed on
 *  as one block, with the flag the block came with. Lives for one call.
 */
class Run
{
private:
    Result *_next;
    const char *_start;
    bool _persistent;
    size_t _count = 0;

public:
    Run(Result *next, const char *data, bool persistent) : _next(next), _start(data), _persistent(persistent) {}

    // passes the run up to (not including) at when it is not empty, and
    // starts the next run after skip bytes
    void cut(const char *at, size_t skip = 0)
    {
        if (at > _start) _count += _next->append(_start, at - _start, _persistent);
        _start = at + skip;
    }

    // as cut, but an empty run is passed on too
    void cutAlways(const char *at, size_t skip = 0)
    {
        _count += _next->append(_start, at - _start, _persistent);
        _start = at + skip;
    }

    // drops the run and starts the next one at at
    void restart(const char *at) { _start = at; }

    // writes bytes that are not part of the input
    void insert(const char *data, size_t size, bool persistent) { _count += _next->append(data, size, persistent); }

    // where the current run starts
    const char *start() const { return _start; }

    size_t count() const { return _count; }
};

}
