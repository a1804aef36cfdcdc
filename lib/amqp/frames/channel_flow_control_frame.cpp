#include "amqp/frames/channel_flow_control_frame.h"

#include "amqp/fields/out_buffer.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 1;

}

ChannelFlowControlFrame::ChannelFlowControlFrame(uint16_t channel, bool active)
    : ChannelFrame(channel, fixedSize), _bits(active)
{}

ChannelFlowControlFrame::ChannelFlowControlFrame(ReceivedFrame &frame) : ChannelFrame(frame), _bits(frame) {}

void ChannelFlowControlFrame::fill(OutBuffer &buffer) const
{
    ChannelFrame::fill(buffer);
    _bits.fill(buffer);
}

}
