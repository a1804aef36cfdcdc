/*
 * A received ack goes to the channel's publisher-confirm handling.
 */
#include "amqp/frames/basic_ack_frame.h"

#include "amqp/frames/channel_reply.h"

namespace AMQP {

bool BasicAckFrame::process(ConnectionImpl *connection) { return reportChannelConfirm(connection, *this); }

}
