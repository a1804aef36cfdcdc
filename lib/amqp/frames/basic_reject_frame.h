#pragma once
#include <cstdint>
#include "amqp/boolean_set.h"
#include "amqp/frames/basic_frame.h"

namespace AMQP {

// basic.reject: sent by the client; refused on receipt.
class BasicRejectFrame final : public BasicFrame
{
public:
    static constexpr uint16_t methodNumber = 90;

    BasicRejectFrame(uint16_t channel, uint64_t deliveryTag, bool requeue);
    explicit BasicRejectFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    bool synchronous() const override { return false; }
    void fill(OutBuffer &buffer) const override;

    uint64_t deliveryTag() const { return _deliveryTag; }
    bool requeue() const { return _bits.get(0); }

private:
    uint64_t _deliveryTag;
    BooleanSet _bits;
};

}
