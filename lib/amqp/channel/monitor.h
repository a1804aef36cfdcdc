#pragma once
#include <utility>

#include "amqp/channel/watchable.h"

namespace AMQP {

// Watches one Watchable: valid() turns false once the object is destroyed.
// Lives on the stack of an operation that calls out into user code; making
// one never allocates.
class Monitor
{
public:
    explicit Monitor(Watchable *watchable) noexcept : _watchable(watchable) { _watchable->add(this); }
    Monitor(const Monitor &) = delete;
    Monitor &operator=(const Monitor &) = delete;
    virtual ~Monitor()
    {
        if (_watchable) _watchable->remove(this);
    }

    bool valid() const { return _watchable != nullptr; }

private:
    friend class Watchable;
    void invalidate()
    {
        _watchable = nullptr;
        _older = _newer = nullptr;
    }

    Watchable *_watchable;
    // the links of the watched object's list
    Monitor *_older = nullptr;
    Monitor *_newer = nullptr;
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
