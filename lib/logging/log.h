#pragma once
#include "event/handlers.h"
#include "event/loop.h"
#include "event/sync_watcher.h"
#include "logging/instructions.h"
#include "logging/listener.h"
#include "logging/message.h"
#include "logging/proxy.h"
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Zorvane::Logging {

class Forward;

/**
 *  Prioritised log lines handed from any thread to a thread of the log's own
 *  (named "log"), which passes them in queue order to the listeners. Producers
 *  only append under a mutex and wake the thread; they never wait for output.
 *  Listeners are not owned; forwards made by forwardto are. A log is not
 *  destroyed on its own thread.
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
    // set after the last pass: lines are dropped instead of waking a gone loop
    bool _closed = false;

    void run();
    void onSynchronize() override;
    void process();
    void preprocess(Writer *writer, const Logging::priority &level, const std::string &text) override;
    void write(const Logging::priority &level, const std::string &text) override;

public:
    // a null preprocessor means the log passes lines on unchanged
    explicit Log(Logging::priority level = 0, Preprocessor *preprocessor = nullptr);
    Log(const Log &) = delete;
    Log &operator=(const Log &) = delete;
    virtual ~Log();

    // queues one line (any thread)
    void onMessage(Logging::priority level, std::string &&text) override;

    // a proxy that writes lines of the priority into this log
    Proxy proxy(Logging::priority level) { return Proxy(this, level); }

    // the priority below which lines forwarded into this log are dropped
    Logging::priority level() const { return _priority; }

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
