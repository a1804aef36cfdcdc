#pragma once
#include "amqp/watchable.h"

namespace AMQP {

// Placed on the stack before a call into user code; valid() afterwards
// tells whether the watched object still exists.
class Monitor
{
public:
    explicit Monitor(Watchable *watchable) : _watchable(watchable) { _watchable->add(this); }
    Monitor(const Monitor &) = delete;
    Monitor &operator=(const Monitor &) = delete;
    virtual ~Monitor()
    {
        if (_watchable != nullptr) _watchable->remove(this);
    }

    bool valid() const { return _watchable != nullptr; }
    void invalidate() { _watchable = nullptr; }

private:
    Watchable *_watchable;
};

}
