/*
 * Processing a received tx.select-ok reports plain success on the channel it arrived on.
 */
#include "amqp/frames/transaction_select_ok_frame.h"

#include "amqp/frames/channel_reply.h"

namespace AMQP {

bool TransactionSelectOKFrame::process(ConnectionImpl *connection)
{
    return reportChannelSuccess(connection, channel());
}

}
