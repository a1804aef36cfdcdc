#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "event/handlers.h"
#include "event/loop.h"
#include "event/sync_watcher.h"
#include "logging/instructions.h"
#include "logging/listener.h"
#include "logging/message.h"
#include "logging/proxy.h"

namespace Zorvane::Logging {

class Forward;

/**
 *  Prioritised log lines handed from any thread to a thread of the log's own
 *  (named "log"), which passes them in queue order to the listeners. Producers
 *  only append under a mutex and wake the thread; they never wait for output.
 *  Listeners are not owned; forwards made by forwardto are. A log is not
 *  destroyed on its own thread.
 *
 *  The queue holds at most capacity lines (defaultCapacity, 100000, unless
 *  the constructor is given another bound): a producer that outruns the log
 *  thread past it loses its line rather than the process its memory; the
 *  lines so dropped are counted and, once the thread has delivered what was
 *  queued, reported as one warning line "log queue full: N lines dropped".
 *  Nothing thrown by a listener, a preprocessor or a queued function leaves
 *  the log thread: the line is dropped (for that listener) and counted.
 */
class Log : private Event::SyncHandler, private Proxy::Handler, private Writer, private Preprocessor
{
private:
    std::thread _thread;
    Event::ThreadLoop _loop;
    Event::SyncWatcher _watcher;
    std::mutex _mutex;
    Instructions _instructions;
    Logging::priority _priority;
    std::vector<Listener *> _listeners;
    std::list<std::unique_ptr<Forward>> _forwards;
    Preprocessor *_preprocessor;
    std::vector<Message> _queue;
    // the bound of the queue, in lines
    size_t _capacity;
    // lines refused at the bound: in all, and since the last report
    size_t _dropped = 0;
    size_t _unreported = 0;
    // exceptions caught from listeners and preprocessors on the log thread
    std::atomic<size_t> _failed{0};
    // set after the last pass: lines are dropped instead of waking a gone loop
    bool _closed = false;

    void run();
    void onSynchronize() override;
    void process();
    // one line through the log's preprocessor; an exception only counts
    void deliver(Logging::priority level, const std::string &text);
    void preprocess(Writer *writer, const Logging::priority &level, const std::string &text) override;
    void write(const Logging::priority &level, const std::string &text) override;

public:
    // lines a queue holds unless the log is given another bound: a burst of
    // a busy service while the thread compresses a rotated file
    static constexpr size_t defaultCapacity = 100000;

    // a null preprocessor means the log passes lines on unchanged
    explicit Log(Logging::priority level = 0, Preprocessor *preprocessor = nullptr, size_t capacity = defaultCapacity);
    Log(const Log &) = delete;
    Log &operator=(const Log &) = delete;
    virtual ~Log();

    // queues one line (any thread)
    void onMessage(Logging::priority level, std::string &&text) override;

    // a proxy that writes lines of the priority into this log
    Proxy proxy(Logging::priority level) { return Proxy(this, level); }

    // the priority below which lines forwarded into this log are dropped
    Logging::priority level() const { return _priority; }

    // the bound of the queue, in lines
    size_t capacity() const { return _capacity; }

    // lines refused because the queue was full, since construction
    size_t dropped();

    // exceptions caught on the log thread from listeners, preprocessors and
    // queued functions, since construction
    size_t failed() const { return _failed + _instructions.failed(); }

    // runs the function on the log thread; with wait, returns after it ran
    // (or after the log stopped without running it); on the log thread
    // itself the function runs at once
    void execute(const std::function<void()> &function, bool wait);

    // each returns after the change was made on the log thread; lines
    // queued before the call reach the listeners registered before it
    void add(Listener *listener);
    void remove(Listener *listener);
    void forwardto(Log &target, const char *prefix);
    void flush();

    Event::Loop *loop() { return &_loop; }
};

}
