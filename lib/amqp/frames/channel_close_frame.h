/*
 * Describes channel.close (class 20, method 40). The reply code, text and failing method come from
 * CloseFrame, and the constructor and `process` add the channel and the handling.
 */
#pragma once
#include <cstdint>
#include <string>

#include "amqp/frames/channel_frame.h"
#include "amqp/frames/close_frame.h"

namespace AMQP {

// channel.close: sent by the client, or by the broker when the channel fails.
class ChannelCloseFrame final : public CloseFrame<ChannelFrame>
{
public:
    static constexpr uint16_t methodNumber = 40;

    // The channel number is passed last because CloseFrame forwards its trailing arguments to
    // ChannelFrame ahead of the argument size.
    ChannelCloseFrame(uint16_t channel, uint16_t code, const std::string &text, uint16_t failingClass,
                      uint16_t failingMethod)
        : CloseFrame(code, text, failingClass, failingMethod, channel)
    {}
    explicit ChannelCloseFrame(ReceivedFrame &frame) : CloseFrame(frame) {}

    uint16_t methodID() const override { return methodNumber; }
    bool process(ConnectionImpl *connection) override;
};

}
