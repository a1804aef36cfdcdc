#pragma once
#include <utility>

#include "amqp/channel/watchable.h"

namespace AMQP {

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

// Lets every element of a container that the owner holds go. Their
// destructors may run user code (finalize callbacks) that destroys the
// owner: false when it did, and the owner must not be touched then.
template <typename Container> bool releaseAll(Watchable *owner, Container &container)
{
    if (container.empty()) return true;
    Monitor monitor(owner);
    auto released = std::move(container);
    container.clear();
    released.clear();
    return monitor.valid();
}

}
