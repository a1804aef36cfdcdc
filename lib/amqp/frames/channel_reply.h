#pragma once
#include <cstdint>
#include <utility>
#include "amqp/channel_impl.h"
#include "amqp/connection_impl.h"
#include "amqp/deferred_confirm.h"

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
// confirm handler. A confirm for a channel that does not exist, or one that
// is not in confirm mode, is dropped (false). The shared reference keeps the
// channel alive while the handler's callbacks run.
template <typename Confirm> bool reportChannelConfirm(ConnectionImpl *connection, uint16_t id, Confirm &frame)
{
    auto channel = connection->channel(id);
    if (!channel) return false;
    DeferredConfirm *confirm = channel->confirm();
    if (confirm == nullptr) return false;
    confirm->process(frame);
    return true;
}

}
