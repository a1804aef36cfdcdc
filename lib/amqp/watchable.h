#pragma once
#include <algorithm>
#include <vector>

namespace AMQP {

class Monitor;

// An object that callbacks may destroy: its destructor invalidates every
// monitor that still watches it.
class Watchable
{
public:
    Watchable() = default;
    Watchable(const Watchable &) = delete;
    Watchable &operator=(const Watchable &) = delete;
    virtual ~Watchable();

private:
    friend class Monitor;
    void add(Monitor *monitor) { _monitors.push_back(monitor); }
    void remove(Monitor *monitor) { std::erase(_monitors, monitor); }

    std::vector<Monitor *> _monitors;
};

}
