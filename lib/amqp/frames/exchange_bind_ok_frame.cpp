/*
 * Processing a received exchange.bind-ok reports success on its channel.
 */
#include "amqp/frames/exchange_bind_ok_frame.h"

#include "amqp/frames/channel_reply.h"

namespace AMQP {

bool ExchangeBindOKFrame::process(ConnectionImpl *connection) { return reportChannelSuccess(connection, channel()); }

}
