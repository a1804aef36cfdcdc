#include "logging/log.h"
#include "logging/forward.h"
#include "toolbox/thread_properties.h"
#include <algorithm>

namespace Zorvane::Logging {

Log::Log(Logging::priority level, Preprocessor *preprocessor)
    : _watcher(&_loop, this), _instructions(&_loop), _priority(level),
      _preprocessor(preprocessor ? preprocessor : this)
{
    _thread = std::thread(&Log::run, this);
    // a thread without a name works as well
    Toolbox::ThreadProperties(_thread).setName("log");
}

void Log::run() { ev_run(_loop.loop(), 0); }

void Log::onMessage(Logging::priority level, std::string &&text)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_closed) return;
        _queue.push_back(Message{level, std::move(text)});
    }
    _watcher.synchronize();
}

void Log::onSynchronize() { process(); }

void Log::process()
{
    std::vector<Message> taken;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        taken.swap(_queue);
    }
    if (taken.empty()) return;
    for (const auto &message : taken) _preprocessor->preprocess(this, message.level, message.text);
    for (Listener *listener : _listeners) listener->onPassed();
}

void Log::preprocess(Writer *writer, const Logging::priority &level, const std::string &text)
{
    writer->write(level, text);
}

void Log::write(const Logging::priority &level, const std::string &text)
{
    for (Listener *listener : _listeners) listener->report(level, text);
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
