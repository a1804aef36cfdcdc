#include "amqp/frames/channel_open_ok_frame.h"
#include "amqp/channel_impl.h"
#include "amqp/connection_impl.h"
#include "amqp/frames/argument_size.h"
#include "amqp/out_buffer.h"
#include "amqp/received_frame.h"

namespace AMQP {

ChannelOpenOKFrame::ChannelOpenOKFrame(uint16_t channel) : ChannelFrame(channel, 4) {}

ChannelOpenOKFrame::ChannelOpenOKFrame(ReceivedFrame &frame) : ChannelFrame(frame), _channelId(frame) {}

void ChannelOpenOKFrame::fill(OutBuffer &buffer) const
{
    ChannelFrame::fill(buffer);
    _channelId.fill(buffer);
}

bool ChannelOpenOKFrame::process(ConnectionImpl *connection)
{
    auto channel = connection->channel(this->channel());
    if (!channel) return false;
    channel->reportReady();
    return true;
}

}
