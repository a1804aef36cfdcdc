/*
 * Processing a received exchange.delete-ok reports success on its channel.
 */
#include "amqp/frames/exchange_delete_ok_frame.h"

#include "amqp/frames/channel_reply.h"

namespace AMQP {

bool ExchangeDeleteOKFrame::process(ConnectionImpl *connection) { return reportChannelSuccess(connection, channel()); }

}
