/*
 * Processing a received queue.purge-ok reports success on its channel, passing the number of
 * messages purged.
 */
#include "amqp/frames/queue_purge_ok_frame.h"

#include "amqp/frames/channel_reply.h"

namespace AMQP {

bool QueuePurgeOKFrame::process(ConnectionImpl *connection)
{
    return reportChannelSuccess(connection, channel(), messageCount());
}

}
