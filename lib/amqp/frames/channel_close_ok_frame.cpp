/*
 * On a received channel.close-ok, marks the frame's channel closed. A frame for an unknown channel
 * returns false and reports nothing.
 */
#include "amqp/frames/channel_close_ok_frame.h"

#include "amqp/channel/channel_impl.h"
#include "amqp/channel/connection_impl.h"

namespace AMQP {

bool ChannelCloseOKFrame::process(ConnectionImpl *connection)
{
    auto channel = connection->channel(this->channel());
    if (!channel) return false;
    channel->reportClosed();
    return true;
}

}
