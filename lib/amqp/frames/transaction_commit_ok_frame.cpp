/*
 * Processing a received tx.commit-ok reports plain success on the channel it arrived on.
 */
#include "amqp/frames/transaction_commit_ok_frame.h"

#include "amqp/frames/channel_reply.h"

namespace AMQP {

bool TransactionCommitOKFrame::process(ConnectionImpl *connection)
{
    return reportChannelSuccess(connection, channel());
}

}
