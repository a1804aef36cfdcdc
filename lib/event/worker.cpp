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
    std::list<Task> dropped;
    {
        std::lock_guard<std::mutex> guard(_lock);
        _quit = true;
        dropped.splice(dropped.end(), _waiting);
    }
    _posted.notify_one();
    _thread.join();
}

void Worker::post(Work work, End end)
{
    // the node is made before the lock: the only allocation of a task's road
    std::list<Task> task;
    task.push_back(Task{std::move(work), std::move(end)});
    {
        std::lock_guard<std::mutex> guard(_lock);
        _waiting.splice(_waiting.end(), task);
    }
    // counted once queued: a post that runs out of memory leaves no task that never ends
    ++_pending;
    _posted.notify_one();
}

void Worker::run()
{
    std::unique_lock<std::mutex> guard(_lock);
    while (true) {
        _posted.wait(guard, [this] { return _quit || !_waiting.empty(); });
        if (_quit) return;
        std::list<Task> task;
        task.splice(task.end(), _waiting, _waiting.begin());
        guard.unlock();
        perform(task.front());
        guard.lock();
        _done.splice(_done.end(), task);
        // ev_async_send may be called from any thread
        _wake.synchronize();
    }
}

void Worker::perform(Task &task) noexcept
{
    try {
        task.work();
    } catch (...) {
        // a work that runs out of memory (or fails otherwise) is over: its end sees what it left undone
    }
    // what the work captured goes with it, here: only the end may hold what the loop shares
    task.work = nullptr;
}

void Worker::onSynchronize()
{
    // one end at a time off the shared list: should an end throw, those behind it stay
    // where the next wake finds them
    while (true) {
        std::list<Task> task;
        {
            std::lock_guard<std::mutex> guard(_lock);
            if (_done.empty()) return;
            task.splice(task.end(), _done, _done.begin());
        }
        --_pending;
        task.front().end();
    }
}

}
