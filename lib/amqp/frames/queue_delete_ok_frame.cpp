#include "amqp/frames/queue_delete_ok_frame.h"
#include "amqp/frames/channel_reply.h"
#include "amqp/frames/argument_size.h"
#include "amqp/out_buffer.h"
#include "amqp/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 4;

}

QueueDeleteOKFrame::QueueDeleteOKFrame(uint16_t channel, uint32_t messageCount)
    : QueueFrame(channel, fixedSize), _messageCount(messageCount)
{
}

QueueDeleteOKFrame::QueueDeleteOKFrame(ReceivedFrame &frame) : QueueFrame(frame), _messageCount(frame.nextUint32()) {}

void QueueDeleteOKFrame::fill(OutBuffer &buffer) const
{
    QueueFrame::fill(buffer);
    buffer.add(_messageCount);
}

bool QueueDeleteOKFrame::process(ConnectionImpl *connection)
{
    return reportChannelSuccess(connection, channel(), messageCount());
}

}
