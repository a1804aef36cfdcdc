/*
 * Declares basic.get, method 70, with which the client asks for one message from a queue; noAck is
 * bit 0 of the octet of booleans.
 */
#pragma once
#include <cstdint>
#include <string>

#include "amqp/fields/boolean_set.h"
#include "amqp/fields/string_field.h"
#include "amqp/frames/basic_frame.h"

namespace AMQP {

// basic.get: sent by the client; refused on receipt.
class BasicGetFrame final : public BasicFrame
{
public:
    static constexpr uint16_t methodNumber = 70;

    BasicGetFrame(uint16_t channel, const std::string &queueName, bool noAck);
    explicit BasicGetFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    void fill(OutBuffer &buffer) const override;

    const std::string &queueName() const { return _queueName.value(); }
    bool noAck() const { return _bits.get(0); }

private:
    // Only a received frame sets the ticket; a frame built for sending writes 0.
    uint16_t _ticket = 0;
    ShortStringField _queueName;
    BooleanSet _bits;
};

}
