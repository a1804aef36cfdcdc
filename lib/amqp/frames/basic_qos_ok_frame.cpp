/*
 * Reports basic.qos-ok as success of the channel's pending request.
 */
#include "amqp/frames/basic_qos_ok_frame.h"

#include "amqp/frames/channel_reply.h"

namespace AMQP {

bool BasicQosOKFrame::process(ConnectionImpl *connection) { return reportChannelSuccess(connection, channel()); }

}
