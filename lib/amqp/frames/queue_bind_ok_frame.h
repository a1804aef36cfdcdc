/*
 * Declares queue.bind-ok (method 21 of class queue), a reply without arguments. The sending
 * constructor declares an empty payload, it does not override fill, and receiving one is handled
 * by process.
 */
#pragma once
#include <cstdint>

#include "amqp/frames/queue_frame.h"

namespace AMQP {

// queue.bind-ok.
class QueueBindOKFrame final : public QueueFrame
{
public:
    static constexpr uint16_t methodNumber = 21;

    explicit QueueBindOKFrame(uint16_t channel) : QueueFrame(channel, 0) {}
    explicit QueueBindOKFrame(ReceivedFrame &frame) : QueueFrame(frame) {}

    uint16_t methodID() const override { return methodNumber; }
    bool process(ConnectionImpl *connection) override;
};

}
