#pragma once
#include "amqp/boolean_set.h"
#include "amqp/frames/channel_frame.h"
#include "amqp/out_buffer.h"
#include "amqp/received_frame.h"

namespace AMQP {

// channel.flow: sent by the client; the broker's is refused on receipt.
class ChannelFlowFrame final : public ChannelFrame
{
public:
    static constexpr uint16_t methodNumber = 20;

    ChannelFlowFrame(uint16_t channel, bool active) : ChannelFrame(channel, argumentSize), _bits(active) {}
    explicit ChannelFlowFrame(ReceivedFrame &frame) : ChannelFrame(frame), _bits(frame) {}

    uint16_t methodID() const override { return methodNumber; }
    bool active() const { return _bits.get(0); }
    void fill(OutBuffer &buffer) const override
    {
        ChannelFrame::fill(buffer);
        _bits.fill(buffer);
    }

private:
    static constexpr uint32_t argumentSize = 1;
    BooleanSet _bits;
};

}
