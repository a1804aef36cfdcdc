/*
 * Declares queue.purge-ok (method 31 of class queue). It takes its count, decoding and encoding
 * from QueueMessageCountFrame and adds only its method number and processing on receipt.
 */
#pragma once
#include <cstdint>

#include "amqp/frames/queue_message_count_frame.h"

namespace AMQP {

// queue.purge-ok: how many messages were purged.
class QueuePurgeOKFrame final : public QueueMessageCountFrame
{
public:
    static constexpr uint16_t methodNumber = 31;

    QueuePurgeOKFrame(uint16_t channel, uint32_t messageCount) : QueueMessageCountFrame(channel, messageCount) {}
    explicit QueuePurgeOKFrame(ReceivedFrame &frame) : QueueMessageCountFrame(frame) {}

    uint16_t methodID() const override { return methodNumber; }
    bool process(ConnectionImpl *connection) override;
};

}
