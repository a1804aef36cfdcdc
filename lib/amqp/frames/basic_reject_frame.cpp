/*
 * Encodes basic.reject as an 8-octet delivery tag followed by one octet of booleans, 9 octets of
 * arguments in all, and decodes the same layout.
 */
#include "amqp/frames/basic_reject_frame.h"
#include "amqp/frames/argument_size.h"
#include "amqp/out_buffer.h"
#include "amqp/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 9;

}

BasicRejectFrame::BasicRejectFrame(uint16_t channel, uint64_t deliveryTag, bool requeue)
    : BasicFrame(channel, fixedSize), _deliveryTag(deliveryTag), _bits(requeue)
{
}

// Reads the tag first, then the octet of booleans, the same order in which fill writes them.
BasicRejectFrame::BasicRejectFrame(ReceivedFrame &frame)
    : BasicFrame(frame), _deliveryTag(frame.nextUint64()), _bits(frame)
{
}

void BasicRejectFrame::fill(OutBuffer &buffer) const
{
    BasicFrame::fill(buffer);
    buffer.add(_deliveryTag);
    _bits.fill(buffer);
}

}
