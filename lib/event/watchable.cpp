/*
 * Invalidates every registered guard when the object dies; removal drops every entry for that
 * guard.
 */
#include "event/watchable.h"

#include <algorithm>

namespace Zorvane::Event {

Watchable::~Watchable()
{
    for (auto *monitor : _monitors) monitor->invalidate();
}

void Watchable::removeMonitor(Parent *monitor)
{
    _monitors.erase(std::remove(_monitors.begin(), _monitors.end(), monitor), _monitors.end());
}

}
