#pragma once
#include <functional>

#include "event/sync_watcher.h"

namespace Zorvane::Httpd {

/**
 *  The way back from a worker thread to the loop: the worker calls
 *  synchronize() when it is done (the only call another thread makes), and
 *  on the loop's thread the object deletes itself, which runs the function.
 *  Made with new; owns itself.
 */
class Detached : private Event::SyncHandler
{
private:
    std::function<void()> _function;
    Event::SyncWatcher _watcher;

    void onSynchronize() override;

public:
    Detached(Event::Loop *loop, std::function<void()> function);
    Detached(const Detached &) = delete;
    Detached &operator=(const Detached &) = delete;

    /** runs the function on the loop's thread and stops the watcher */
    virtual ~Detached();

    /** from any thread, once */
    void synchronize() { _watcher.synchronize(); }
};

}
