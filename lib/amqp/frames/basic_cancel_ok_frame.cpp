/*
 * The cancelled consumer's tag goes to the channel's report of success.
 */
#include "amqp/frames/basic_cancel_ok_frame.h"

#include "amqp/frames/channel_reply.h"

namespace AMQP {

bool BasicCancelOKFrame::process(ConnectionImpl *connection)
{
    return reportChannelSuccess(connection, channel(), consumerTag());
}

}
