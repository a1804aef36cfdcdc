#pragma once
#include <cstdint>

#include "amqp/frames/basic_delivery_tag_frame.h"

namespace AMQP {

// basic.ack: sent by the client for a delivery, or by the broker as a publisher confirm.
class BasicAckFrame final : public BasicDeliveryTagFrame
{
public:
    static constexpr uint16_t methodNumber = 80;

    BasicAckFrame(uint16_t channel, uint64_t deliveryTag, bool multiple)
        : BasicDeliveryTagFrame(channel, deliveryTag, BooleanSet(multiple))
    {}
    explicit BasicAckFrame(ReceivedFrame &frame) : BasicDeliveryTagFrame(frame) {}

    uint16_t methodID() const override { return methodNumber; }
    bool synchronous() const override { return false; }
    bool process(ConnectionImpl *connection) override;

    bool multiple() const { return bit(0); }
};

}
