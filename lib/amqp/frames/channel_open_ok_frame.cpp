/*
 * Builds, parses and writes channel.open-ok, whose one argument is a long string. On receipt, the
 * named channel is told it is ready.
 */
#include "amqp/frames/channel_open_ok_frame.h"

#include "amqp/channel/channel_impl.h"
#include "amqp/channel/connection_impl.h"
#include "amqp/fields/out_buffer.h"
#include "amqp/frames/argument_size.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 4;

}

// The argument size is fixedSize with nothing added for the string, which this constructor leaves
// default-constructed.
ChannelOpenOKFrame::ChannelOpenOKFrame(uint16_t channel) : ChannelFrame(channel, fixedSize) {}

ChannelOpenOKFrame::ChannelOpenOKFrame(ReceivedFrame &frame) : ChannelFrame(frame), _channelId(frame) {}

void ChannelOpenOKFrame::fill(OutBuffer &buffer) const
{
    ChannelFrame::fill(buffer);
    _channelId.fill(buffer);
}

bool ChannelOpenOKFrame::process(ConnectionImpl *connection)
{
    auto channel = connection->channel(this->channel());
    // A frame for a channel this connection does not have is dropped and reported as unhandled
    // (false).
    if (!channel) return false;
    channel->reportReady();
    return true;
}

}
