#pragma once
#include <cstdint>

#include "amqp/frames/channel_frame.h"

namespace AMQP {

// channel.close-ok: confirms a channel close, in either direction. Nothing answers it, so
// the sender never waits.
class ChannelCloseOKFrame final : public ChannelFrame
{
public:
    static constexpr uint16_t methodNumber = 41;

    explicit ChannelCloseOKFrame(uint16_t channel) : ChannelFrame(channel, 0) {}
    explicit ChannelCloseOKFrame(ReceivedFrame &frame) : ChannelFrame(frame) {}

    uint16_t methodID() const override { return methodNumber; }
    bool synchronous() const override { return false; }
    bool process(ConnectionImpl *connection) override;
};

}
