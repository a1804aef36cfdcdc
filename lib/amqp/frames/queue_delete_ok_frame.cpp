/*
 * Processing a received queue.delete-ok reports success on its channel, passing the count of
 * deleted messages.
 */
#include "amqp/frames/queue_delete_ok_frame.h"

#include "amqp/frames/channel_reply.h"

namespace AMQP {

bool QueueDeleteOKFrame::process(ConnectionImpl *connection)
{
    return reportChannelSuccess(connection, channel(), messageCount());
}

}
