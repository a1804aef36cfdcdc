/*
 * Declares basic.recover-async, method 100, marked asynchronous. Its only argument, requeue, and
 * that argument's encoding come from BasicRecoveryFrame.
 */
#pragma once
#include <cstdint>

#include "amqp/frames/basic_recovery_frame.h"

namespace AMQP {

// basic.recover-async: never sent by the client; refused on receipt.
class BasicRecoverAsyncFrame final : public BasicRecoveryFrame
{
public:
    static constexpr uint16_t methodNumber = 100;

    BasicRecoverAsyncFrame(uint16_t channel, bool requeue) : BasicRecoveryFrame(channel, requeue) {}
    explicit BasicRecoverAsyncFrame(ReceivedFrame &frame) : BasicRecoveryFrame(frame) {}

    uint16_t methodID() const override { return methodNumber; }
    bool synchronous() const override { return false; }
};

}
