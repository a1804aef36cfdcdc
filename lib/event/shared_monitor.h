#pragma once
#include <memory>

#include "event/watchable.h"

namespace Zorvane::Event {

/**
 *  A Monitor for callbacks kept beyond the call that made them (results a
 *  peer answers later): each callback holds a copy and tests valid() before
 *  it touches the watched object. Copies share one Monitor, registered once;
 *  the last copy gone unregisters it. Loop thread only, like the object.
 */
class SharedMonitor
{
private:
    std::shared_ptr<const Monitor> _monitor;

public:
    explicit SharedMonitor(Watchable *watchable) : _monitor(std::make_shared<const Monitor>(watchable)) {}

    bool valid() const { return _monitor->valid(); }
};

}
