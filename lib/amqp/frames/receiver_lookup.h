#pragma once
#include "amqp/channel/channel_impl.h"
#include "amqp/channel/connection_impl.h"
#include "amqp/channel/deferred_receiver.h"

namespace AMQP {

// Hands a received frame to the part of its channel that `find` picks (the
// receiver of the message in progress, the confirm handler, the recalls, a
// consumer). Without such a channel or part the frame is dropped without a
// report (false). The shared reference keeps the channel alive while the
// part's callbacks run, whatever they do to it.
template <typename F, typename Find> bool handToChannel(ConnectionImpl *connection, F &frame, Find &&find)
{
    auto channel = connection->channel(frame.channel());
    if (!channel) return false;
    auto *part = find(*channel);
    if (part == nullptr) return false;
    part->process(frame);
    return true;
}

}
