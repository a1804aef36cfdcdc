/*
 * Processing a received tx.rollback-ok reports plain success on the channel it arrived on.
 */
#include "amqp/frames/transaction_rollback_ok_frame.h"

#include "amqp/frames/channel_reply.h"

namespace AMQP {

bool TransactionRollbackOKFrame::process(ConnectionImpl *connection)
{
    return reportChannelSuccess(connection, channel());
}

}
