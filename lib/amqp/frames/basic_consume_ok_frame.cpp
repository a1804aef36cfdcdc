#include "amqp/frames/basic_consume_ok_frame.h"

#include "amqp/frames/channel_reply.h"

namespace AMQP {

bool BasicConsumeOKFrame::process(ConnectionImpl *connection)
{
    // the consumer keeps its own copy of the tag it is registered under
    return reportChannelSuccess(connection, channel(), std::string(consumerTag()));
}

}
