#pragma once
#include <functional>

#include "event/loop.h"
#include "logging/message.h"

namespace Zorvane::Logging {

class Log;

/**
 *  Base of the log destinations. Not owned by its log; a listener must be
 *  destroyed while its log exists. Kinds register with add() as the last
 *  step of their constructor and unregister with remove() as the first step
 *  of their destructor, so the log thread never reaches one half built.
 *  write and preprocess run on the log thread only.
 */
class Listener : private Writer, private Preprocessor
{
private:
    Log *_log;
    Preprocessor *_preprocessor;

public:
    // a null preprocessor means the listener itself
    Listener(Log &log, Preprocessor *preprocessor) : _log(&log), _preprocessor(preprocessor ? preprocessor : this) {}
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;
    virtual ~Listener() = default;

    void write(const priority &level, const std::string &text) override = 0;
    void preprocess(Writer *writer, const priority &level, const std::string &text) override
    {
        writer->write(level, text);
    }

    // told on the log thread after a pass of the log has delivered its lines;
    // a listener that gathers lines writes them out here
    virtual void onPassed() {}

    // passes a line through the preprocessor to write (log thread)
    void report(priority level, const std::string &text) { _preprocessor->preprocess(this, level, text); }

    void add();
    void remove();

    // runs the function with the log thread's loop on that thread and waits
    // for it: the way to put a listener's own watchers on that loop
    void loop(const std::function<void(Event::Loop *)> &function);

    Log &log() const { return *_log; }
};

}
