#pragma once
#include <atomic>
#include <cstddef>

namespace Zorvane::Httpd {

/**
 *  How many worker threads the connections of one server run at once.
 *  Shared, so that a thread may count itself out after the server is gone;
 *  any thread.
 */
class WorkerBound
{
private:
    std::atomic<size_t> _running{0};
    std::atomic<size_t> _limit;

public:
    explicit WorkerBound(size_t limit) : _limit(limit) {}
    WorkerBound(const WorkerBound &) = delete;
    WorkerBound &operator=(const WorkerBound &) = delete;
    virtual ~WorkerBound() = default;

    /** one more may start: false at the bound; every true is ended by ended() */
    bool starting()
    {
        size_t running = _running.load();
        do
            if (running >= _limit.load()) return false;
        while (!_running.compare_exchange_weak(running, running + 1));
        return true;
    }

    void ended() { --_running; }

    size_t running() const { return _running.load(); }

    size_t limit() const { return _limit.load(); }
    void limit(size_t count) { _limit = count; }
};

}
