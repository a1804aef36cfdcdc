#pragma once
#include "amqp/channel/deferred_ext_receiver.h"

namespace AMQP {

// The result of get: basic.get-empty reports an empty queue, basic.get-ok
// the number of messages left and then the message itself. Owned by the
// channel's chain and, while its message arrives, by the channel's receiver.
class DeferredGet : public ExtReceiverSetters<DeferredGet, DeferredExtReceiver>,
                    public std::enable_shared_from_this<DeferredGet>
{
public:
    using EmptyCallback = std::function<void()>;
    using CountCallback = std::function<void(uint32_t messageCount)>;

    DeferredGet(ChannelImpl *channel, bool failed = false) : ExtReceiverSetters(failed, channel) {}

    DeferredGet &onEmpty(EmptyCallback callback)
    {
        _emptyCallback = std::move(callback);
        return *this;
    }
    DeferredGet &onCount(CountCallback callback)
    {
        _countCallback = std::move(callback);
        return *this;
    }

    using Deferred::reportSuccess;
    // basic.get-empty
    const std::shared_ptr<Deferred> &reportSuccess() const override;
    // basic.get-ok: the get becomes its channel's receiver
    const std::shared_ptr<Deferred> &reportSuccess(uint32_t messageCount, uint64_t deliveryTag,
                                                   bool redelivered) override;

    std::shared_ptr<DeferredReceiver> lock() override { return shared_from_this(); }
    void complete() override;

private:
    EmptyCallback _emptyCallback;
    CountCallback _countCallback;
};

}
