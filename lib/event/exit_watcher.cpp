#include "event/exit_watcher.h"

#include <csignal>

namespace Zorvane::Event {

namespace {

// a write to a closed socket must never kill the process, also not while
// no watcher catches SIGPIPE (before start, after stop)
void ignorePipe() { std::signal(SIGPIPE, SIG_IGN); }

}

ExitWatcher::ExitWatcher(MainLoop *loop, ExitHandler *handler)
    : _term(this, SIGTERM), _pipe(this, SIGPIPE), _int(this, SIGINT), _hup(this, SIGHUP), _handler(handler)
{
    ignorePipe();
    start(loop);
}

ExitWatcher::~ExitWatcher() { stop(); }

void ExitWatcher::start(MainLoop *loop)
{
    if (_term.running()) return;
    for (auto *watcher : {&_term, &_pipe, &_int, &_hup}) watcher->start(loop->loop());
    for (auto *watcher : {&_term, &_pipe, &_int, &_hup}) {
        if (watcher->running()) ev_unref(watcher->loop());
    }
}

void ExitWatcher::stop()
{
    if (!_term.running()) return;
    for (auto *watcher : {&_term, &_pipe, &_int, &_hup}) {
        if (watcher->running()) ev_ref(watcher->loop());
    }
    for (auto *watcher : {&_term, &_pipe, &_int, &_hup}) watcher->stop();
    // libev restores the default action when it stops watching a signal
    ignorePipe();
}

void ExitWatcher::onSignal(int signal)
{
    if (signal == SIGPIPE) return;
    _count = signal == _signal ? _count + 1 : 1;
    _signal = signal;
    _handler->onExit(this, signal, _count);
}

}
