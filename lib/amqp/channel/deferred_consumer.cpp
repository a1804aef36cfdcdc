/*
 * Registers a consumer on basic.consume-ok, makes it its channel's receiver when a delivery
 * begins, and passes on the broker's cancellation.
 */
#include "amqp/channel/deferred_consumer.h"

#include "amqp/channel/channel_impl.h"
#include "amqp/frames/basic_deliver_frame.h"

namespace AMQP {

const std::shared_ptr<Deferred> &DeferredConsumer::reportSuccess(const std::string &consumerTag)
{
    _channel->install(consumerTag, shared_from_this());
    if (!_consumeCallback) return Deferred::reportSuccess();
    _consumeCallback(consumerTag);
    return _next;
}

void DeferredConsumer::process(BasicDeliverFrame &frame)
{
    // Installed before initialize, so the header and body frames that follow reach this consumer.
    _channel->install(std::shared_ptr<DeferredReceiver>(shared_from_this()));
    _deliveryTag = frame.deliveryTag();
    _redelivered = frame.redelivered();
    // The names are taken out of the frame instead of copied.
    initialize(frame.takeExchange(), frame.takeRoutingKey());
}

void DeferredConsumer::reportCancelled(const std::string &consumerTag)
{
    if (_cancelledCallback) _cancelledCallback(consumerTag);
}

}
