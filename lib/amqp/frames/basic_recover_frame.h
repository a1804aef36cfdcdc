#pragma once
#include <cstdint>
#include "amqp/boolean_set.h"
#include "amqp/frames/basic_frame.h"

namespace AMQP {

// basic.recover: sent by the client without holding back later frames, although the broker
// answers it; refused on receipt.
class BasicRecoverFrame final : public BasicFrame
{
public:
    static constexpr uint16_t methodNumber = 110;

    BasicRecoverFrame(uint16_t channel, bool requeue);
    explicit BasicRecoverFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    bool synchronous() const override { return false; }
    void fill(OutBuffer &buffer) const override;

    bool requeue() const { return _bits.get(0); }

private:
    BooleanSet _bits;
};

}
