#include "event/loop.h"

namespace Zorvane::Event {

Loop::~Loop()
{
    if (_loop) ev_loop_destroy(_loop);
}

MainLoop::MainLoop() : Loop(ev_default_loop(0)) {}

MainLoop *MainLoop::instance()
{
    // never deleted: the default loop lives until the process ends
    static MainLoop *mainloop = new MainLoop();
    return mainloop;
}

ThreadLoop::ThreadLoop() : Loop(ev_loop_new(0)) {}

}
