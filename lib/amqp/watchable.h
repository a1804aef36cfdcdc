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

// Watches one Watchable: valid() turns false once the object is destroyed.
// Lives on the stack of an operation that calls out into user code.
class Monitor
{
public:
    explicit Monitor(Watchable *watchable) : _watchable(watchable) { _watchable->add(this); }
    Monitor(const Monitor &) = delete;
    Monitor &operator=(const Monitor &) = delete;
    virtual ~Monitor()
    {
        if (_watchable) _watchable->remove(this);
    }

    bool valid() const { return _watchable != nullptr; }

private:
    friend class Watchable;
    void invalidate() { _watchable = nullptr; }

    Watchable *_watchable;
};

inline Watchable::~Watchable()
{
    for (Monitor *monitor : _monitors) monitor->invalidate();
}

}
