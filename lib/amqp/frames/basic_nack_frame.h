#pragma once
#include <cstdint>
#include "amqp/boolean_set.h"
#include "amqp/frames/basic_frame.h"

namespace AMQP {

// basic.nack: sent by the client, or by the broker as a negative publisher confirm.
class BasicNackFrame final : public BasicFrame
{
public:
    static constexpr uint16_t methodNumber = 120;

    BasicNackFrame(uint16_t channel, uint64_t deliveryTag, bool multiple, bool requeue);
    explicit BasicNackFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    bool synchronous() const override { return false; }
    void fill(OutBuffer &buffer) const override;
    bool process(ConnectionImpl *connection) override;

    uint64_t deliveryTag() const { return _deliveryTag; }
    bool multiple() const { return _bits.get(0); }
    bool requeue() const { return _bits.get(1); }

private:
    uint64_t _deliveryTag;
    BooleanSet _bits;
};

}
