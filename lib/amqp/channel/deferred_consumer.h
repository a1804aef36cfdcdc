#pragma once
#include "amqp/channel/deferred_ext_receiver.h"

namespace AMQP {

class BasicDeliverFrame;

// The result of consume. Chained until basic.consume-ok, then held by its
// channel's consumer map under its tag until basic.cancel-ok or the
// broker's basic.cancel; receives every message delivered under that tag.
class DeferredConsumer : public ExtReceiverSetters<DeferredConsumer, DeferredExtReceiver>,
                         public std::enable_shared_from_this<DeferredConsumer>
{
public:
    using ConsumeCallback = std::function<void(const std::string &consumerTag)>;
    using CancelledCallback = std::function<void(const std::string &consumerTag)>;

    DeferredConsumer(ChannelImpl *channel, bool failed = false) : ExtReceiverSetters(failed, channel) {}

    using ExtReceiverSetters::onSuccess;
    // basic.consume-ok: runs instead of the plain success callback.
    DeferredConsumer &onSuccess(ConsumeCallback callback)
    {
        _consumeCallback = std::move(callback);
        return *this;
    }
    // The broker cancelled the consumer (its queue was deleted, for one).
    DeferredConsumer &onCancelled(CancelledCallback callback)
    {
        _cancelledCallback = std::move(callback);
        return *this;
    }

    using Deferred::reportSuccess;
    // basic.consume-ok: registers the consumer under the broker's tag first.
    const std::shared_ptr<Deferred> &reportSuccess(const std::string &consumerTag) override;

    // A delivery begins: the consumer becomes its channel's receiver.
    void process(BasicDeliverFrame &frame);
    using DeferredReceiver::process;

    void reportCancelled(const std::string &consumerTag);

    std::shared_ptr<DeferredReceiver> lock() override { return shared_from_this(); }

private:
    ConsumeCallback _consumeCallback;
    CancelledCallback _cancelledCallback;
};

}
