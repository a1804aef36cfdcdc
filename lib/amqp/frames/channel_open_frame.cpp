#include "amqp/frames/channel_open_frame.h"

#include "amqp/fields/out_buffer.h"
#include "amqp/frames/argument_size.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 1;

}

ChannelOpenFrame::ChannelOpenFrame(uint16_t channel) : ChannelFrame(channel, fixedSize) {}

ChannelOpenFrame::ChannelOpenFrame(ReceivedFrame &frame) : ChannelFrame(frame), _outOfBand(frame) {}

void ChannelOpenFrame::fill(OutBuffer &buffer) const
{
    ChannelFrame::fill(buffer);
    _outOfBand.fill(buffer);
}

}
