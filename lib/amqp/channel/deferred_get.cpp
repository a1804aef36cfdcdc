/*
 * Reports basic.get-empty and basic.get-ok for a get; on get-ok the get becomes its channel's
 * receiver for the message that follows.
 */
#include "amqp/channel/deferred_get.h"

#include "amqp/channel/channel_impl.h"

namespace AMQP {

const std::shared_ptr<Deferred> &DeferredGet::reportSuccess() const
{
    // An empty queue reaches the count callback as zero, then the empty callback runs.
    if (_countCallback) _countCallback(0);
    if (_emptyCallback) _emptyCallback();
    return _next;
}

const std::shared_ptr<Deferred> &DeferredGet::reportSuccess(uint32_t messageCount, uint64_t deliveryTag,
                                                            bool redelivered)
{
    _channel->install(std::shared_ptr<DeferredReceiver>(shared_from_this()));
    _deliveryTag = deliveryTag;
    _redelivered = redelivered;
    if (_countCallback) _countCallback(messageCount);
    return _next;
}

void DeferredGet::complete()
{
    // Flushes the channel before the base hands the message over and clears the receiver.
    _channel->flush();
    DeferredExtReceiver::complete();
}

}
