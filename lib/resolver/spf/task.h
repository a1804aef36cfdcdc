#pragma once
#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace Zorvane::Dns::Spf2 {

/**
 *  A step of an evaluation that may wait for the DNS: a coroutine that
 *  starts when awaited (or started) and hands its value, or what it threw,
 *  to the coroutine that awaits it, which it resumes when it ends. Owns its
 *  frame: destroying a task destroys the frame and the tasks it awaits.
 */
template <typename T> class Task
{
public:
    struct promise_type
    {
        std::optional<T> value;
        std::exception_ptr thrown;
        std::coroutine_handle<> awaiting;

        /** resumes the awaiting coroutine, if any; the frame stays until its task goes */
        struct Final
        {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> self) noexcept
            {
                std::coroutine_handle<> next = self.promise().awaiting;
                return next ? next : std::noop_coroutine();
            }
            void await_resume() noexcept {}
        };

        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        Final final_suspend() noexcept { return {}; }
        void return_value(T result) { value.emplace(std::move(result)); }
        void unhandled_exception() { thrown = std::current_exception(); }
    };

private:
    std::coroutine_handle<promise_type> _handle;

    explicit Task(std::coroutine_handle<promise_type> handle) : _handle(handle) {}

public:
    Task(Task &&other) noexcept : _handle(std::exchange(other._handle, {})) {}
    Task &operator=(Task &&other) noexcept
    {
        if (this != &other) {
            if (_handle) _handle.destroy();
            _handle = std::exchange(other._handle, {});
        }
        return *this;
    }
    Task(const Task &) = delete;
    Task &operator=(const Task &) = delete;
    virtual ~Task()
    {
        if (_handle) _handle.destroy();
    }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept
    {
        _handle.promise().awaiting = awaiting;
        return _handle;
    }
    T await_resume() { return result(); }

    /** runs a task that nobody awaits until it first waits or ends */
    void start() { _handle.resume(); }
    bool done() const { return _handle.done(); }
    /** the value of an ended task, or what it threw */
    T result()
    {
        if (_handle.promise().thrown) std::rethrow_exception(_handle.promise().thrown);
        return std::move(*_handle.promise().value);
    }
};

}
