/*
 * Encodes basic.get as a ticket, the queue name and one octet of booleans, and decodes the same
 * layout from a received frame.
 */
#include "amqp/frames/basic_get_frame.h"

#include "amqp/fields/out_buffer.h"
#include "amqp/frames/argument_size.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 3;

}

// fixedSize is the 2-octet ticket plus the octet of booleans; the ticket keeps its default of 0.
BasicGetFrame::BasicGetFrame(uint16_t channel, const std::string &queueName, bool noAck)
    : BasicFrame(channel, fixedSize + shortStringSize(queueName)), _queueName(queueName), _bits(noAck)
{}

BasicGetFrame::BasicGetFrame(ReceivedFrame &frame)
    : BasicFrame(frame), _ticket(frame.nextUint16()), _queueName(frame), _bits(frame)
{}

void BasicGetFrame::fill(OutBuffer &buffer) const
{
    BasicFrame::fill(buffer);
    buffer.add(_ticket);
    _queueName.fill(buffer);
    _bits.fill(buffer);
}

}
