#pragma once
#include "amqp/channel/deferred_receiver.h"

namespace AMQP {

class BasicReturnFrame;

// The channel's receiver of messages the broker returned (a mandatory
// publication it could not route). Created by ChannelImpl::recall() and
// held by the channel for its whole life.
class DeferredRecall : public ReceiverSetters<DeferredRecall, DeferredReceiver>,
                       public std::enable_shared_from_this<DeferredRecall>
{
public:
    using MessageCallback = std::function<void(const Message &message, int16_t code, const std::string &description)>;
    using ReturnCallback = std::function<void(int16_t code, const std::string &description)>;
    using CompleteCallback = std::function<void()>;

    DeferredRecall(ChannelImpl *channel, bool failed = false) : ReceiverSetters(failed, channel) {}

    // Setting it makes the receiver assemble whole messages.
    DeferredRecall &onReceived(MessageCallback callback)
    {
        _messageCallback = std::move(callback);
        return *this;
    }
    DeferredRecall &onReturned(ReturnCallback callback)
    {
        _returnCallback = std::move(callback);
        return *this;
    }
    DeferredRecall &onComplete(CompleteCallback callback)
    {
        _completeCallback = std::move(callback);
        return *this;
    }

    // A returned message begins: the recall becomes its channel's receiver.
    void process(BasicReturnFrame &frame);
    using DeferredReceiver::process;

    std::shared_ptr<DeferredReceiver> lock() override { return shared_from_this(); }
    void complete() override;

private:
    int16_t _code = 0;
    std::string _description;
    MessageCallback _messageCallback;
    ReturnCallback _returnCallback;
    CompleteCallback _completeCallback;
};

}
