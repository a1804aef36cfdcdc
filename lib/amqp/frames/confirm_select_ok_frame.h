/*
 * Describes confirm.select-ok (method 11), which has no arguments. Receiving it resolves the
 * channel's pending confirm.select.
 */
#pragma once
#include <cstdint>

#include "amqp/frames/confirm_frame.h"

namespace AMQP {

// confirm.select-ok.
class ConfirmSelectOKFrame final : public ConfirmFrame
{
public:
    static constexpr uint16_t methodNumber = 11;

    // The zero argument size reflects that the method has no arguments.
    explicit ConfirmSelectOKFrame(uint16_t channel) : ConfirmFrame(channel, 0) {}
    explicit ConfirmSelectOKFrame(ReceivedFrame &frame) : ConfirmFrame(frame) {}

    uint16_t methodID() const override { return methodNumber; }
    bool process(ConnectionImpl *connection) override;
};

}
