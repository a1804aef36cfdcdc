/*
 * Resolves the channel's pending flow request. Returns false if the channel is unknown.
 */
#include "amqp/frames/channel_flow_ok_frame.h"

#include "amqp/frames/channel_reply.h"

namespace AMQP {

bool ChannelFlowOKFrame::process(ConnectionImpl *connection) { return reportChannelSuccess(connection, channel()); }

}
