/*
 * Declares queue.unbind-ok (method 51 of class queue), a reply without arguments. The sending
 * constructor declares an empty payload, and its only behaviour is processing on receipt.
 */
#pragma once
#include <cstdint>

#include "amqp/frames/queue_frame.h"

namespace AMQP {

// queue.unbind-ok.
class QueueUnbindOKFrame final : public QueueFrame
{
public:
    static constexpr uint16_t methodNumber = 51;

    explicit QueueUnbindOKFrame(uint16_t channel) : QueueFrame(channel, 0) {}
    explicit QueueUnbindOKFrame(ReceivedFrame &frame) : QueueFrame(frame) {}

    uint16_t methodID() const override { return methodNumber; }
    bool process(ConnectionImpl *connection) override;
};

}
