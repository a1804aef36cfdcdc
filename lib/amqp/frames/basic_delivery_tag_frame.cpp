/*
 * Shared encoding of a delivery tag followed by one octet of booleans, 9 octets in all, for the
 * methods built on BasicDeliveryTagFrame.
 */
#include "amqp/frames/basic_delivery_tag_frame.h"

#include "amqp/fields/out_buffer.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 9;

}

BasicDeliveryTagFrame::BasicDeliveryTagFrame(uint16_t channel, uint64_t deliveryTag, BooleanSet bits)
    : BasicFrame(channel, fixedSize), _deliveryTag(deliveryTag), _bits(bits)
{}

// Reads in wire order: the 8-octet tag, then the octet of booleans.
BasicDeliveryTagFrame::BasicDeliveryTagFrame(ReceivedFrame &frame)
    : BasicFrame(frame), _deliveryTag(frame.nextUint64()), _bits(frame)
{}

void BasicDeliveryTagFrame::fill(OutBuffer &buffer) const
{
    BasicFrame::fill(buffer);
    buffer.add(_deliveryTag);
    _bits.fill(buffer);
}

}
