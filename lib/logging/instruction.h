#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>

namespace Zorvane::Logging {

/**
 *  One function to run on a log thread, held through shared pointers by the
 *  submitting thread and by the instruction queue.
 */
class Instruction
{
private:
    std::function<void()> _function;
    std::condition_variable _condition;
    std::mutex _mutex;
    bool _done = false;

public:
    explicit Instruction(const std::function<void()> &function) : _function(function) {}
    virtual ~Instruction() = default;

    // runs the function, then releases the waiter; false when the function
    // threw (an empty one throws std::bad_function_call): nothing thrown
    // leaves the thread that runs it
    bool run()
    {
        bool done = true;
        try {
            _function();
        } catch (...) {
            done = false;
        }
        finish();
        return done;
    }

    // marks the instruction done, whether it ran or not, and wakes the waiter
    void finish()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _done = true;
        _condition.notify_all();
    }

    void wait()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _condition.wait(lock, [this] { return _done; });
    }
};

}
