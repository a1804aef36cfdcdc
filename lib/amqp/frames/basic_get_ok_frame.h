/*
 * Declares basic.get-ok, method 71, with its arguments in wire order: delivery tag, redelivered as
 * bit 0, exchange, routing key and the count of messages left in the queue.
 */
#pragma once
#include <cstdint>
#include <string>

#include "amqp/fields/boolean_set.h"
#include "amqp/fields/string_field.h"
#include "amqp/frames/basic_frame.h"

namespace AMQP {

// basic.get-ok: begins the fetched message; header and body frames follow.
class BasicGetOKFrame final : public BasicFrame
{
public:
    static constexpr uint16_t methodNumber = 71;

    BasicGetOKFrame(uint16_t channel, uint64_t deliveryTag, bool redelivered, const std::string &exchange,
                    const std::string &routingKey, uint32_t messageCount);
    explicit BasicGetOKFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    void fill(OutBuffer &buffer) const override;
    bool process(ConnectionImpl *connection) override;

    uint64_t deliveryTag() const { return _deliveryTag; }
    bool redelivered() const { return _bits.get(0); }
    const std::string &exchange() const { return _exchange.value(); }
    const std::string &routingKey() const { return _routingKey.value(); }
    uint32_t messageCount() const { return _messageCount; }

private:
    // Members are declared in wire order, which the receiving constructor relies on: members are
    // initialised in declaration order, so each read takes the next argument.
    uint64_t _deliveryTag;
    BooleanSet _bits;
    ShortStringField _exchange;
    ShortStringField _routingKey;
    uint32_t _messageCount;
};

}
