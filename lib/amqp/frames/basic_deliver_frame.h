#pragma once
#include <cstdint>
#include <string>

#include "amqp/fields/boolean_set.h"
#include "amqp/fields/string_field.h"
#include "amqp/frames/basic_frame.h"

namespace AMQP {

// basic.deliver: begins a message for the consumer registered under its consumer tag; the
// content header and body frames follow.
class BasicDeliverFrame final : public BasicFrame
{
public:
    static constexpr uint16_t methodNumber = 60;

    BasicDeliverFrame(uint16_t channel, const std::string &consumerTag, uint64_t deliveryTag, bool redelivered,
                      const std::string &exchange, const std::string &routingKey);
    explicit BasicDeliverFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    void fill(OutBuffer &buffer) const override;
    bool process(ConnectionImpl *connection) override;

    const std::string &consumerTag() const { return _consumerTag.value(); }
    uint64_t deliveryTag() const { return _deliveryTag; }
    bool redelivered() const { return _bits.get(0); }
    const std::string &exchange() const { return _exchange.value(); }
    const std::string &routingKey() const { return _routingKey.value(); }

private:
    ShortStringField _consumerTag;
    uint64_t _deliveryTag;
    BooleanSet _bits;
    ShortStringField _exchange;
    ShortStringField _routingKey;
};

}
