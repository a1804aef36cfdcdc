#pragma once
#include "amqp/channel_impl.h"
#include "amqp/connection_impl.h"
#include "amqp/deferred_receiver.h"

namespace AMQP {

// Hands a content header or body frame to the receiver of the message in
// progress on its channel. Without such a channel or receiver the frame is
// dropped without a report (false).
template <typename F> bool handToReceiver(ConnectionImpl *connection, F &frame)
{
    auto channel = connection->channel(frame.channel());
    if (!channel) return false;
    DeferredReceiver *receiver = channel->receiver();
    if (receiver == nullptr) return false;
    receiver->process(frame);
    return true;
}

}
