/*
 * Builds, decodes, encodes and processes queue.declare-ok. Its 8 fixed octets are the two 32-bit
 * counts, to which the name's short-string width is added. There is no ticket: decoding reads
 * name, message count, consumer count, fill writes them in the same order, and process hands all
 * three to the channel's success report.
 */
#include "amqp/frames/queue_declare_ok_frame.h"

#include "amqp/fields/out_buffer.h"
#include "amqp/frames/argument_size.h"
#include "amqp/frames/channel_reply.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 8;

}

QueueDeclareOKFrame::QueueDeclareOKFrame(uint16_t channel, const std::string &name, uint32_t messageCount,
                                         uint32_t consumerCount)
    : QueueFrame(channel, fixedSize + shortStringSize(name)), _name(name), _messageCount(messageCount),
      _consumerCount(consumerCount)
{}

QueueDeclareOKFrame::QueueDeclareOKFrame(ReceivedFrame &frame)
    : QueueFrame(frame), _name(frame), _messageCount(frame.nextUint32()), _consumerCount(frame.nextUint32())
{}

void QueueDeclareOKFrame::fill(OutBuffer &buffer) const
{
    QueueFrame::fill(buffer);
    _name.fill(buffer);
    buffer.add(_messageCount);
    buffer.add(_consumerCount);
}

bool QueueDeclareOKFrame::process(ConnectionImpl *connection)
{
    return reportChannelSuccess(connection, channel(), name(), messageCount(), consumerCount());
}

}
