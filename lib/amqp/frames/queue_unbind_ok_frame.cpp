/*
 * Processing a received queue.unbind-ok reports plain success on its channel.
 */
#include "amqp/frames/queue_unbind_ok_frame.h"

#include "amqp/frames/channel_reply.h"

namespace AMQP {

bool QueueUnbindOKFrame::process(ConnectionImpl *connection) { return reportChannelSuccess(connection, channel()); }

}
