/*
 * Passes a received basic.nack to the channel's publisher-confirm handling.
 */
#include "amqp/frames/basic_nack_frame.h"

#include "amqp/frames/channel_reply.h"

namespace AMQP {

bool BasicNackFrame::process(ConnectionImpl *connection) { return reportChannelConfirm(connection, *this); }

}
