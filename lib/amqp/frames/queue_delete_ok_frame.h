/*
 * Declares queue.delete-ok (method 41 of class queue). The count and its decoding and encoding
 * come from QueueMessageCountFrame; this class adds only its method number and processing on
 * receipt.
 */
#pragma once
#include <cstdint>

#include "amqp/frames/queue_message_count_frame.h"

namespace AMQP {

// queue.delete-ok: how many messages were deleted.
class QueueDeleteOKFrame final : public QueueMessageCountFrame
{
public:
    static constexpr uint16_t methodNumber = 41;

    QueueDeleteOKFrame(uint16_t channel, uint32_t messageCount) : QueueMessageCountFrame(channel, messageCount) {}
    explicit QueueDeleteOKFrame(ReceivedFrame &frame) : QueueMessageCountFrame(frame) {}

    uint16_t methodID() const override { return methodNumber; }
    bool process(ConnectionImpl *connection) override;
};

}
