#pragma once
#include <cstdint>
#include <string>

#include "amqp/fields/boolean_set.h"
#include "amqp/fields/string_field.h"
#include "amqp/frames/basic_frame.h"

namespace AMQP {

// basic.publish: sent by the client, followed by the content header and the body frames;
// refused on receipt. Needs no reply.
class BasicPublishFrame final : public BasicFrame
{
public:
    static constexpr uint16_t methodNumber = 40;

    BasicPublishFrame(uint16_t channel, const std::string &exchange, const std::string &routingKey,
                      bool mandatory = false, bool immediate = false);
    explicit BasicPublishFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    bool synchronous() const override { return false; }
    void fill(OutBuffer &buffer) const override;

    const std::string &exchange() const { return _exchange.value(); }
    const std::string &routingKey() const { return _routingKey.value(); }
    bool mandatory() const { return _bits.get(0); }
    bool immediate() const { return _bits.get(1); }

private:
    uint16_t _ticket = 0;
    ShortStringField _exchange;
    ShortStringField _routingKey;
    BooleanSet _bits;
};

}
