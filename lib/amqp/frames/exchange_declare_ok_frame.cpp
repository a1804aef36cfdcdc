/*
 * Processing a received exchange.declare-ok reports success on its own channel.
 */
#include "amqp/frames/exchange_declare_ok_frame.h"

#include "amqp/frames/channel_reply.h"

namespace AMQP {

bool ExchangeDeclareOKFrame::process(ConnectionImpl *connection) { return reportChannelSuccess(connection, channel()); }

}
