#pragma once
#include <cstdint>
#include <string>
#include <string_view>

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
    // Decodes; the consumer tag is read in place and refers to the
    // received bytes, valid while the frame is processed.
    explicit BasicDeliverFrame(ReceivedFrame &frame);
    BasicDeliverFrame(const BasicDeliverFrame &) = delete;
    BasicDeliverFrame &operator=(const BasicDeliverFrame &) = delete;

    uint16_t methodID() const override { return methodNumber; }
    void fill(OutBuffer &buffer) const override;
    bool process(ConnectionImpl *connection) override;

    std::string_view consumerTag() const { return _consumerTag; }
    uint64_t deliveryTag() const { return _deliveryTag; }
    bool redelivered() const { return _bits.get(0); }
    const std::string &exchange() const { return _exchange.value(); }
    const std::string &routingKey() const { return _routingKey.value(); }
    // The names handed over to the message they begin, without a copy.
    std::string takeExchange() { return _exchange.take(); }
    std::string takeRoutingKey() { return _routingKey.take(); }

private:
    // a frame built for sending owns its tag; a received one refers to the
    // received bytes, so that finding the consumer allocates nothing
    std::string _ownedTag;
    std::string_view _consumerTag;
    uint64_t _deliveryTag;
    BooleanSet _bits;
    ShortStringField _exchange;
    ShortStringField _routingKey;
};

}
