#pragma once

namespace AMQP {

class Monitor;

// An object that callbacks may destroy. Its destructor invalidates every
// Monitor that still watches it, so a caller that placed a Monitor on the
// stack before calling out can tell afterwards that the object is gone.
// The monitors are linked through themselves: watching never allocates, so
// a guard cannot be what fails when memory runs out. Not thread-safe: used
// from the connection's thread only.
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
    void add(Monitor *monitor) noexcept;
    void remove(Monitor *monitor) noexcept;

    // the newest monitor; each links to the one before it
    Monitor *_monitors = nullptr;
};

}
