#pragma once
#include <cstdint>

#include "amqp/frames/basic_recovery_frame.h"

namespace AMQP {

// basic.recover: sent by the client without holding back later frames, although the broker
// answers it; refused on receipt.
class BasicRecoverFrame final : public BasicRecoveryFrame
{
public:
    static constexpr uint16_t methodNumber = 110;

    BasicRecoverFrame(uint16_t channel, bool requeue) : BasicRecoveryFrame(channel, requeue) {}
    explicit BasicRecoverFrame(ReceivedFrame &frame) : BasicRecoveryFrame(frame) {}

    uint16_t methodID() const override { return methodNumber; }
    bool synchronous() const override { return false; }
};

}
