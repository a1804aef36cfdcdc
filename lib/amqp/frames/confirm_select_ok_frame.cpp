/*
 * Resolves the channel's pending confirm.select. Returns false if the channel is unknown.
 */
#include "amqp/frames/confirm_select_ok_frame.h"

#include "amqp/frames/channel_reply.h"

namespace AMQP {

bool ConfirmSelectOKFrame::process(ConnectionImpl *connection) { return reportChannelSuccess(connection, channel()); }

}
