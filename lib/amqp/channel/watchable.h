#pragma once
#include <algorithm>
#include <vector>

namespace AMQP {

class Monitor;

// An object that callbacks may destroy. Its destructor invalidates every
// Monitor that still watches it, so a caller that placed a Monitor on the
// stack before calling out can tell afterwards that the object is gone.
// Not thread-safe: used from the connection's thread only.
class Watchable
{
public:
    Watchable() = default;
    // a copy is a different object, watched by nobody yet
    Watchable(const Watchable &) {}
    Watchable &operator=(const Watchable &) { return *this; }
    virtual ~Watchable();

private:
    friend class Monitor;
    void add(Monitor *monitor) { _monitors.push_back(monitor); }
    void remove(Monitor *monitor) { std::erase(_monitors, monitor); }

    std::vector<Monitor *> _monitors;
};

}
