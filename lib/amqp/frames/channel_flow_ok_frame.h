/*
 * Describes channel.flow-ok (class 20, method 21). It carries the same active bit as channel.flow
 * through ChannelFlowControlFrame.
 */
#pragma once
#include <cstdint>

#include "amqp/frames/channel_flow_control_frame.h"

namespace AMQP {

// channel.flow-ok: resolves the pending flow request whatever its active bit.
class ChannelFlowOKFrame final : public ChannelFlowControlFrame
{
public:
    static constexpr uint16_t methodNumber = 21;

    ChannelFlowOKFrame(uint16_t channel, bool active) : ChannelFlowControlFrame(channel, active) {}
    explicit ChannelFlowOKFrame(ReceivedFrame &frame) : ChannelFlowControlFrame(frame) {}

    uint16_t methodID() const override { return methodNumber; }
    // Reports success with no values, so the received active bit is not passed to the channel.
    bool process(ConnectionImpl *connection) override;
};

}
