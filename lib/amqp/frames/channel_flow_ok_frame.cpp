#include "amqp/frames/channel_flow_ok_frame.h"
#include "amqp/frames/channel_reply.h"
#include "amqp/frames/argument_size.h"
#include "amqp/out_buffer.h"
#include "amqp/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 1;

}

ChannelFlowOKFrame::ChannelFlowOKFrame(uint16_t channel, bool active)
    : ChannelFrame(channel, fixedSize), _bits(active)
{
}

ChannelFlowOKFrame::ChannelFlowOKFrame(ReceivedFrame &frame) : ChannelFrame(frame), _bits(frame) {}

void ChannelFlowOKFrame::fill(OutBuffer &buffer) const
{
    ChannelFrame::fill(buffer);
    _bits.fill(buffer);
}

bool ChannelFlowOKFrame::process(ConnectionImpl *connection)
{
    return reportChannelSuccess(connection, channel());
}

}
