/*
 * Declares basic.nack, method 120, asynchronous, with multiple as bit 0 and requeue as bit 1 of
 * the shared octet of booleans.
 */
#pragma once
#include <cstdint>

#include "amqp/frames/basic_delivery_tag_frame.h"

namespace AMQP {

// basic.nack: sent by the client, or by the broker as a negative publisher confirm.
class BasicNackFrame final : public BasicDeliveryTagFrame
{
public:
    static constexpr uint16_t methodNumber = 120;

    // The order of the BooleanSet arguments fixes the bit positions that multiple() and requeue()
    // read back.
    BasicNackFrame(uint16_t channel, uint64_t deliveryTag, bool multiple, bool requeue)
        : BasicDeliveryTagFrame(channel, deliveryTag, BooleanSet(multiple, requeue))
    {}
    explicit BasicNackFrame(ReceivedFrame &frame) : BasicDeliveryTagFrame(frame) {}

    uint16_t methodID() const override { return methodNumber; }
    bool synchronous() const override { return false; }
    bool process(ConnectionImpl *connection) override;

    bool multiple() const { return bit(0); }
    bool requeue() const { return bit(1); }
};

}
