/*
 * Declares basic.qos-ok, method 11, a reply without arguments, so a frame built for sending has an
 * argument size of 0.
 */
#pragma once
#include <cstdint>

#include "amqp/frames/basic_frame.h"

namespace AMQP {

// basic.qos-ok.
class BasicQosOKFrame final : public BasicFrame
{
public:
    static constexpr uint16_t methodNumber = 11;

    explicit BasicQosOKFrame(uint16_t channel) : BasicFrame(channel, 0) {}
    explicit BasicQosOKFrame(ReceivedFrame &frame) : BasicFrame(frame) {}

    uint16_t methodID() const override { return methodNumber; }
    bool process(ConnectionImpl *connection) override;
};

}
