#pragma once
#include "amqp/channel/deferred.h"

namespace AMQP {

// The result of declareQueue: queue.declare-ok carries the queue's name and
// its message and consumer counts. Owned like every Deferred.
class DeferredQueue : public DeferredSetters<DeferredQueue, Deferred>
{
public:
    using QueueCallback = std::function<void(const std::string &name, uint32_t messageCount, uint32_t consumerCount)>;

    explicit DeferredQueue(bool failed = false) : DeferredSetters(failed) {}

    using DeferredSetters::onSuccess;
    // Runs instead of the plain success callback.
    DeferredQueue &onSuccess(QueueCallback callback)
    {
        _queueCallback = std::move(callback);
        return *this;
    }

    using Deferred::reportSuccess;
    const std::shared_ptr<Deferred> &reportSuccess(const std::string &name, uint32_t messageCount,
                                                   uint32_t consumerCount) const override
    {
        if (!_queueCallback) return reportSuccess();
        _queueCallback(name, messageCount, consumerCount);
        return _next;
    }

private:
    QueueCallback _queueCallback;
};

}
