#include "amqp/frames/channel_open_frame.h"
#include "amqp/frames/argument_size.h"
#include "amqp/out_buffer.h"
#include "amqp/received_frame.h"

namespace AMQP {

ChannelOpenFrame::ChannelOpenFrame(uint16_t channel) : ChannelFrame(channel, 1) {}

ChannelOpenFrame::ChannelOpenFrame(ReceivedFrame &frame) : ChannelFrame(frame), _outOfBand(frame) {}

void ChannelOpenFrame::fill(OutBuffer &buffer) const
{
    ChannelFrame::fill(buffer);
    _outOfBand.fill(buffer);
}

}
