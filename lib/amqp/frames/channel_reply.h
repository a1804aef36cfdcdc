#pragma once
#include <cstdint>
#include <utility>

#include "amqp/channel/channel_impl.h"
#include "amqp/channel/connection_impl.h"
#include "amqp/channel/deferred_confirm.h"
#include "amqp/frames/receiver_lookup.h"

namespace AMQP {

// Resolves the oldest pending result of the frame's channel with the reply's
// values. A reply for a channel that does not exist is dropped without a
// report (false). The shared reference keeps the channel alive while its
// callbacks run, whatever they do to it.
template <typename... Values> bool reportChannelSuccess(ConnectionImpl *connection, uint16_t id, Values &&...values)
{
    auto channel = connection->channel(id);
    if (!channel) return false;
    channel->reportSuccess(std::forward<Values>(values)...);
    return true;
}

// Hands a publisher confirm (basic.ack or basic.nack) to the channel's
// confirm handler; dropped (false) when the channel does not exist or is
// not in confirm mode.
template <typename Confirm> bool reportChannelConfirm(ConnectionImpl *connection, Confirm &frame)
{
    return handToChannel(connection, frame, [](ChannelImpl &channel) { return channel.confirm(); });
}

}
