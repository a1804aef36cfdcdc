#include "logging/log.h"

#include <algorithm>
#include <utility>

#include "logging/forward.h"
#include "toolbox/thread_properties.h"

namespace Zorvane::Logging {

namespace {

// the report of lines dropped at the queue's bound is a warning
constexpr Logging::priority droppedPriority = 1;

}

Log::Log(Logging::priority level, Preprocessor *preprocessor, size_t capacity)
    : _watcher(&_loop, this), _instructions(&_loop), _priority(level),
      _preprocessor(preprocessor ? preprocessor : this), _capacity(capacity)
{
    _thread = std::thread(&Log::run, this);
    // a thread without a name works as well
    Toolbox::ThreadProperties(_thread).setName("log");
}

void Log::run() { ev_run(_loop.loop(), 0); }

void Log::onMessage(Logging::priority level, std::string &&text)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_closed) return;
    if (_queue.size() >= _capacity) {
        ++_dropped;
        ++_unreported;
        return;
    }
    _queue.push_back(Message{level, std::move(text)});
    // woken under the lock: the destructor closes under it too, so no
    // producer reaches the loop once it may be gone
    _watcher.synchronize();
}

size_t Log::dropped()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _dropped;
}

void Log::onSynchronize() { process(); }

void Log::process()
{
    std::vector<Message> taken;
    size_t dropped;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        taken.swap(_queue);
        dropped = std::exchange(_unreported, 0);
    }
    if (taken.empty() && dropped == 0) return;
    for (const auto &message : taken) deliver(message.level, message.text);
    // the dropped lines came after the ones taken
    if (dropped > 0) deliver(droppedPriority, "log queue full: " + std::to_string(dropped) + " lines dropped");
    for (Listener *listener : _listeners) {
        try {
            listener->onPassed();
        } catch (...) {
            ++_failed;
        }
    }
}

void Log::deliver(Logging::priority level, const std::string &text)
{
    try {
        _preprocessor->preprocess(this, level, text);
    } catch (...) {
        ++_failed;
    }
}

void Log::preprocess(Writer *writer, const Logging::priority &level, const std::string &text)
{
    writer->write(level, text);
}

void Log::write(const Logging::priority &level, const std::string &text)
{
    // a failing listener does not keep the line from the others
    for (Listener *listener : _listeners) {
        try {
            listener->report(level, text);
        } catch (...) {
            ++_failed;
        }
    }
}

void Log::execute(const std::function<void()> &function, bool wait)
{
    if (std::this_thread::get_id() == _thread.get_id()) {
        function();
        return;
    }
    auto instruction = std::make_shared<Instruction>(function);
    _instructions.add(instruction);
    if (wait) instruction->wait();
}

void Log::add(Listener *listener)
{
    execute(
        [this, listener] {
            process();
            _listeners.push_back(listener);
        },
        true);
}

void Log::remove(Listener *listener)
{
    execute(
        [this, listener] {
            process();
            _listeners.erase(std::remove(_listeners.begin(), _listeners.end(), listener), _listeners.end());
        },
        true);
}

void Log::forwardto(Log &target, const char *prefix)
{
    execute(
        [this, &target, prefix] {
            process();
            _forwards.push_back(std::make_unique<Forward>(*this, target, prefix));
        },
        true);
}

void Log::flush()
{
    execute([this] { process(); }, true);
}

Log::~Log()
{
    execute(
        [this] {
            process();
            // forwards unregister through this thread while it still runs
            _forwards.clear();
            ev_break(_loop.loop(), EVBREAK_ONE);
        },
        true);
    _thread.join();
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _closed = true;
        _queue.clear();
    }
    // callers still waiting in execute are released
    _instructions.close();
}

}
