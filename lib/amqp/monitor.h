#pragma once
#include "amqp/watchable.h"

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

}
