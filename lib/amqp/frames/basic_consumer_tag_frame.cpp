/*
 * Shared base for basic methods whose only argument is a consumer tag. The argument size is the
 * tag's short-string size, e.g. 1 + 5 = 6 octets for "ctag1", and the tag follows what
 * BasicFrame::fill writes.
 */
#include "amqp/frames/basic_consumer_tag_frame.h"

#include "amqp/fields/out_buffer.h"
#include "amqp/frames/argument_size.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

BasicConsumerTagFrame::BasicConsumerTagFrame(uint16_t channel, const std::string &consumerTag)
    : BasicFrame(channel, shortStringSize(consumerTag)), _consumerTag(consumerTag)
{}

BasicConsumerTagFrame::BasicConsumerTagFrame(ReceivedFrame &frame) : BasicFrame(frame), _consumerTag(frame) {}

void BasicConsumerTagFrame::fill(OutBuffer &buffer) const
{
    BasicFrame::fill(buffer);
    _consumerTag.fill(buffer);
}

}
