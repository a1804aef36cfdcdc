/*
 * Encodes and decodes the one argument that queue.delete-ok and queue.purge-ok share: a 32-bit
 * message count, which makes up the whole 4-octet payload beyond the base part. Decoding reads it
 * right after the base part, and fill writes it in that same place.
 */
#include "amqp/frames/queue_message_count_frame.h"

#include "amqp/fields/out_buffer.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 4;

}

QueueMessageCountFrame::QueueMessageCountFrame(uint16_t channel, uint32_t messageCount)
    : QueueFrame(channel, fixedSize), _messageCount(messageCount)
{}

QueueMessageCountFrame::QueueMessageCountFrame(ReceivedFrame &frame)
    : QueueFrame(frame), _messageCount(frame.nextUint32())
{}

void QueueMessageCountFrame::fill(OutBuffer &buffer) const
{
    QueueFrame::fill(buffer);
    buffer.add(_messageCount);
}

}
