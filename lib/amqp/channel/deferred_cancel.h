#pragma once
#include "amqp/channel/deferred.h"

namespace AMQP {

class ChannelImpl;

// The result of cancel: basic.cancel-ok takes the consumer out of its
// channel before the callbacks run. Owned like every Deferred; the channel
// outlives it.
class DeferredCancel : public DeferredSetters<DeferredCancel, Deferred>
{
public:
    using CancelCallback = std::function<void(const std::string &consumerTag)>;

    DeferredCancel(ChannelImpl *channel, bool failed = false) : DeferredSetters(failed), _channel(channel) {}

    using DeferredSetters::onSuccess;
    // Runs instead of the plain success callback.
    DeferredCancel &onSuccess(CancelCallback callback)
    {
        _cancelCallback = std::move(callback);
        return *this;
    }

    using Deferred::reportSuccess;
    const std::shared_ptr<Deferred> &reportSuccess(const std::string &consumerTag) override;

private:
    ChannelImpl *_channel;
    CancelCallback _cancelCallback;
};

}
