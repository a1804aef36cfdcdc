#include "event/worker.h"

#include <utility>

namespace Zorvane::Event {

Worker::Worker(Loop *loop)
{
    _wake.start(loop->loop());
    _thread = std::thread(&Worker::run, this);
}

Worker::~Worker()
{
    {
        std::lock_guard<std::mutex> guard(_lock);
        _quit = true;
        _waiting.clear();
    }
    _posted.notify_one();
    _thread.join();
}

void Worker::post(Work work, End end)
{
    {
        std::lock_guard<std::mutex> guard(_lock);
        _waiting.push_back(Task{std::move(work), std::move(end)});
    }
    // counted once queued: a push that runs out of memory leaves no task that never ends
    ++_pending;
    _posted.notify_one();
}

void Worker::run()
{
    std::unique_lock<std::mutex> guard(_lock);
    while (true) {
        _posted.wait(guard, [this] { return _quit || !_waiting.empty(); });
        if (_quit) return;
        Task task = std::move(_waiting.front());
        _waiting.pop_front();
        guard.unlock();
        task.work();
        // what the work captured goes with it, here: only the end may hold what the loop shares
        task.work = nullptr;
        guard.lock();
        _done.push_back(std::move(task.end));
        // ev_async_send may be called from any thread
        _wake.synchronize();
    }
}

void Worker::onSynchronize()
{
    std::deque<End> done;
    {
        std::lock_guard<std::mutex> guard(_lock);
        done.swap(_done);
    }
    for (End &end : done) {
        --_pending;
        end();
    }
}

}
