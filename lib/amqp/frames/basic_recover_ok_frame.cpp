/*
 * Reports basic.recover-ok as success of the channel's pending request.
 */
#include "amqp/frames/basic_recover_ok_frame.h"

#include "amqp/frames/channel_reply.h"

namespace AMQP {

bool BasicRecoverOKFrame::process(ConnectionImpl *connection) { return reportChannelSuccess(connection, channel()); }

}
