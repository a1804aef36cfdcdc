#pragma once
#include <cstdint>

#include "amqp/frames/channel_flow_control_frame.h"

namespace AMQP {

// channel.flow: sent by the client; the broker's is refused on receipt.
class ChannelFlowFrame final : public ChannelFlowControlFrame
{
public:
    static constexpr uint16_t methodNumber = 20;

    ChannelFlowFrame(uint16_t channel, bool active) : ChannelFlowControlFrame(channel, active) {}
    explicit ChannelFlowFrame(ReceivedFrame &frame) : ChannelFlowControlFrame(frame) {}

    uint16_t methodID() const override { return methodNumber; }
};

}
