#include "amqp/frames/channel_close_frame.h"

#include "amqp/channel/channel_impl.h"
#include "amqp/channel/connection_impl.h"
#include "amqp/frames/channel_close_ok_frame.h"

namespace AMQP {

bool ChannelCloseFrame::process(ConnectionImpl *connection)
{
    // answered even when the channel is unknown, straight past the
    // channel's held-back frames
    auto channel = connection->channel(this->channel());
    connection->send(ChannelCloseOKFrame(this->channel()));
    if (!channel) return false;
    channel->reportError(text().c_str(), true);
    return true;
}

}
