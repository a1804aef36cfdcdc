/*
 * Processing a received exchange.unbind-ok reports success on its channel.
 */
#include "amqp/frames/exchange_unbind_ok_frame.h"

#include "amqp/frames/channel_reply.h"

namespace AMQP {

bool ExchangeUnbindOKFrame::process(ConnectionImpl *connection) { return reportChannelSuccess(connection, channel()); }

}
