#pragma once
#include "event/handlers.h"
#include "event/loop.h"
#include "event/signal_watcher.h"

namespace Zorvane::Event {

/**
 *  Turns the stop signals SIGTERM, SIGINT and SIGHUP into calls of an
 *  ExitHandler, with the count of the same signal in a row. SIGPIPE is
 *  caught and dropped, and stays ignored for the rest of the process's life
 *  once an ExitWatcher was made, also after stop(). The signal watchers
 *  never keep ev_run from returning. Owned by its user; the handler is not owned.
 */
class ExitWatcher : private SignalHandler
{
private:
    SignalWatcher _term;
    SignalWatcher _pipe;
    SignalWatcher _int;
    SignalWatcher _hup;
    ExitHandler *_handler;
    int _signal = 0;
    unsigned long _count = 0;

    void onSignal(int signal) override;

public:
    ExitWatcher(MainLoop *loop, ExitHandler *handler);
    ExitWatcher(const ExitWatcher &) = delete;
    ExitWatcher &operator=(const ExitWatcher &) = delete;
    virtual ~ExitWatcher();

    void start(MainLoop *loop);
    void stop();
};

}
