/*
 * Keeps the monitors watching an object in an intrusive doubly linked list, newest at the head, so
 * adding and removing take constant time and the destructor invalidates each monitor still left.
 */
#include "amqp/channel/watchable.h"

#include "amqp/channel/monitor.h"

namespace AMQP {

Watchable::~Watchable()
{
    while (_monitors != nullptr) {
        Monitor *monitor = _monitors;
        // Read before invalidate, which clears the monitor's links.
        _monitors = monitor->_older;
        monitor->invalidate();
    }
}

void Watchable::add(Monitor *monitor) noexcept
{
    monitor->_older = _monitors;
    monitor->_newer = nullptr;
    if (_monitors != nullptr) _monitors->_newer = monitor;
    _monitors = monitor;
}

void Watchable::remove(Monitor *monitor) noexcept
{
    // A monitor with no newer neighbour is the head, so the head moves to the older one.
    if (monitor->_newer != nullptr) monitor->_newer->_older = monitor->_older;
    else _monitors = monitor->_older;
    if (monitor->_older != nullptr) monitor->_older->_newer = monitor->_newer;
}

}
