/*
 * Declares basic.return, method 50. Its accessors give the reply code and the text explaining why
 * the message came back, plus the exchange and routing key it was published with.
 */
#pragma once
#include <cstdint>
#include <string>

#include "amqp/fields/string_field.h"
#include "amqp/frames/basic_frame.h"

namespace AMQP {

// basic.return: an unroutable mandatory message comes back; header and body frames follow.
class BasicReturnFrame final : public BasicFrame
{
public:
    static constexpr uint16_t methodNumber = 50;

    BasicReturnFrame(uint16_t channel, uint16_t replyCode, const std::string &replyText, const std::string &exchange,
                     const std::string &routingKey);
    explicit BasicReturnFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    void fill(OutBuffer &buffer) const override;
    bool process(ConnectionImpl *connection) override;

    uint16_t replyCode() const { return _replyCode; }
    const std::string &replyText() const { return _replyText.value(); }
    const std::string &exchange() const { return _exchange.value(); }
    const std::string &routingKey() const { return _routingKey.value(); }

private:
    // Declared in wire order; the receiving constructor depends on this, since members are
    // initialised in declaration order.
    uint16_t _replyCode;
    ShortStringField _replyText;
    ShortStringField _exchange;
    ShortStringField _routingKey;
};

}
