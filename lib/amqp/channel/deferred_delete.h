#pragma once
#include "amqp/channel/deferred.h"

namespace AMQP {

// The result of purgeQueue and removeQueue: the reply carries the number of
// messages removed. Owned like every Deferred.
class DeferredDelete : public DeferredSetters<DeferredDelete, Deferred>
{
public:
    using DeleteCallback = std::function<void(uint32_t messageCount)>;

    explicit DeferredDelete(bool failed = false) : DeferredSetters(failed) {}

    using DeferredSetters::onSuccess;
    // Runs instead of the plain success callback.
    DeferredDelete &onSuccess(DeleteCallback callback)
    {
        _deleteCallback = std::move(callback);
        return *this;
    }

    using Deferred::reportSuccess;
    const std::shared_ptr<Deferred> &reportSuccess(uint32_t messageCount) const override
    {
        if (!_deleteCallback) return reportSuccess();
        _deleteCallback(messageCount);
        return _next;
    }

private:
    DeleteCallback _deleteCallback;
};

}
