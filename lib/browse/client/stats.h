#pragma once
#include <cstddef>

#include "browse/client/queue.h"

namespace Zorvane::Browse {

/** a read-only view of one host's queue, valid during the call that hands it over */
class Stats
{
private:
    const Queue &_queue;

public:
    explicit Stats(const Queue &queue) : _queue(queue) {}
    virtual ~Stats() = default;

    const Dns::Hostname &hostname() const { return _queue.hostname(); }

    /** pooled connections and active requests */
    size_t connections() const { return _queue.idle() + _queue.active(); }

    /** requests that hold a connection, a placeholder or a failure report in flight */
    size_t active() const { return _queue.active(); }

    /** kept-alive connections in the pool */
    size_t idle() const { return _queue.idle(); }

    /** requests waiting for a connection */
    size_t queue() const { return _queue.waiting(); }
};

}
