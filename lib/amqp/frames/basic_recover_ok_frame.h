/*
 * Declares basic.recover-ok, method 111, a reply without arguments, so the frame built for sending
 * has an argument size of 0.
 */
#pragma once
#include <cstdint>

#include "amqp/frames/basic_frame.h"

namespace AMQP {

// basic.recover-ok.
class BasicRecoverOKFrame final : public BasicFrame
{
public:
    static constexpr uint16_t methodNumber = 111;

    explicit BasicRecoverOKFrame(uint16_t channel) : BasicFrame(channel, 0) {}
    explicit BasicRecoverOKFrame(ReceivedFrame &frame) : BasicFrame(frame) {}

    uint16_t methodID() const override { return methodNumber; }
    bool process(ConnectionImpl *connection) override;
};

}
