/*
 * Declares basic.reject, method 90, an asynchronous method on the shared delivery-tag layout, with
 * requeue as bit 0 of its octet of booleans.
 */
#pragma once
#include <cstdint>

#include "amqp/frames/basic_delivery_tag_frame.h"

namespace AMQP {

// basic.reject: sent by the client; refused on receipt.
class BasicRejectFrame final : public BasicDeliveryTagFrame
{
public:
    static constexpr uint16_t methodNumber = 90;

    // A BooleanSet built from requeue alone puts it at bit 0, where requeue() reads it.
    BasicRejectFrame(uint16_t channel, uint64_t deliveryTag, bool requeue)
        : BasicDeliveryTagFrame(channel, deliveryTag, BooleanSet(requeue))
    {}
    explicit BasicRejectFrame(ReceivedFrame &frame) : BasicDeliveryTagFrame(frame) {}

    uint16_t methodID() const override { return methodNumber; }
    bool synchronous() const override { return false; }

    bool requeue() const { return bit(0); }
};

}
