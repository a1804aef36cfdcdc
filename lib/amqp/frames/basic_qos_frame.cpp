/*
 * Encodes basic.qos as prefetch size, prefetch count and an octet of booleans, and decodes the
 * same layout.
 */
#include "amqp/frames/basic_qos_frame.h"

#include "amqp/fields/out_buffer.h"
#include "amqp/frames/argument_size.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 7;

}

// fixedSize is 4 + 2 + 1 octets; the prefetch size stays at its default of 0 when sending.
BasicQosFrame::BasicQosFrame(uint16_t channel, int16_t prefetchCount, bool global)
    : BasicFrame(channel, fixedSize), _prefetchCount(prefetchCount), _bits(global)
{}

BasicQosFrame::BasicQosFrame(ReceivedFrame &frame)
    : BasicFrame(frame), _prefetchSize(frame.nextUint32()), _prefetchCount(frame.nextInt16()), _bits(frame)
{}

void BasicQosFrame::fill(OutBuffer &buffer) const
{
    BasicFrame::fill(buffer);
    buffer.add(_prefetchSize);
    buffer.add(_prefetchCount);
    _bits.fill(buffer);
}

}
