/*
 * Defines channel.flow's constructors and writer: the ChannelFrame header, then one octet packing
 * the active bit.
 */
#include "amqp/frames/channel_flow_frame.h"
#include "amqp/frames/argument_size.h"
#include "amqp/out_buffer.h"
#include "amqp/received_frame.h"

namespace AMQP {

// The 1 is the argument size: the single octet holding the bit set.
ChannelFlowFrame::ChannelFlowFrame(uint16_t channel, bool active) : ChannelFrame(channel, 1), _bits(active) {}

ChannelFlowFrame::ChannelFlowFrame(ReceivedFrame &frame) : ChannelFrame(frame), _bits(frame) {}

void ChannelFlowFrame::fill(OutBuffer &buffer) const
{
    ChannelFrame::fill(buffer);
    _bits.fill(buffer);
}

}
