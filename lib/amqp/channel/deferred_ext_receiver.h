#pragma once
#include "amqp/channel/deferred_receiver.h"

namespace AMQP {

// A receiver of messages that carry a delivery tag: consumers and get.
class DeferredExtReceiver : public DeferredReceiver
{
public:
    using MessageCallback = std::function<void(const Message &message, uint64_t deliveryTag, bool redelivered)>;
    using CompleteCallback = std::function<void(uint64_t deliveryTag, bool redelivered)>;
    // a delivery whose body memory could not hold: the message has its
    // names, properties and announced size (bodySize()), and no body
    using UnheldCallback = std::function<void(const Message &message, uint64_t deliveryTag, bool redelivered)>;

    DeferredExtReceiver(bool failed, ChannelImpl *channel) : DeferredReceiver(failed, channel) {}

    // Takes the names by value: a delivery hands over the ones it decoded,
    // and they move on into the message.
    void initialize(std::string exchange, std::string routingKey) override;
    // Hands the message over. A message or complete callback that throws
    // std::bad_alloc is taken to have kept nothing: the delivery goes back
    // to the broker (basic.reject with requeue) unless the callback
    // settled it first or nothing needs settling (noack); the channel and
    // the connection go on. A message whose body memory could not hold
    // goes to the unheld callback instead, which settles it as the message
    // callback would; without one, nobody can judge it, and it goes back to
    // the broker at once.
    void complete() override;
    // The broker expects no acknowledgement (noack): a message that cannot
    // be held cannot be given back either.
    void unacknowledged() { _acknowledged = false; }

protected:
    uint64_t _deliveryTag = 0;
    bool _redelivered = false;
    bool _acknowledged = true;
    MessageCallback _messageCallback;
    CompleteCallback _completeCallback;
    UnheldCallback _unheldCallback;
};

// The setters of consumers and get results.
template <typename Self, typename Base> class ExtReceiverSetters : public ReceiverSetters<Self, Base>
{
public:
    using ReceiverSetters<Self, Base>::ReceiverSetters;

    // Setting it makes the receiver assemble whole messages.
    Self &onReceived(DeferredExtReceiver::MessageCallback callback)
    {
        this->_messageCallback = std::move(callback);
        return this->self();
    }
    Self &onComplete(DeferredExtReceiver::CompleteCallback callback)
    {
        this->_completeCallback = std::move(callback);
        return this->self();
    }
    // A whole message that memory could not hold: told in place of onReceived.
    Self &onUnheld(DeferredExtReceiver::UnheldCallback callback)
    {
        this->_unheldCallback = std::move(callback);
        return this->self();
    }
    // The pieces of such a body as they arrive, from its first on.
    Self &onUnheldData(DeferredReceiver::UnheldDataCallback callback)
    {
        this->_unheldDataCallback = std::move(callback);
        return this->self();
    }
};

}
