/*
 * Processing a received queue.bind-ok reports plain success on its channel.
 */
#include "amqp/frames/queue_bind_ok_frame.h"

#include "amqp/frames/channel_reply.h"

namespace AMQP {

bool QueueBindOKFrame::process(ConnectionImpl *connection) { return reportChannelSuccess(connection, channel()); }

}
