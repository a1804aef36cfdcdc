#include "amqp/frames/basic_qos_frame.h"
#include "amqp/frames/argument_size.h"
#include "amqp/out_buffer.h"
#include "amqp/received_frame.h"

namespace AMQP {

BasicQosFrame::BasicQosFrame(uint16_t channel, int16_t prefetchCount, bool global)
    : BasicFrame(channel, 7), _prefetchCount(prefetchCount), _bits(global)
{
}

BasicQosFrame::BasicQosFrame(ReceivedFrame &frame)
    : BasicFrame(frame), _prefetchSize(frame.nextUint32()), _prefetchCount(frame.nextInt16()), _bits(frame)
{
}

void BasicQosFrame::fill(OutBuffer &buffer) const
{
    BasicFrame::fill(buffer);
    buffer.add(_prefetchSize);
    buffer.add(_prefetchCount);
    _bits.fill(buffer);
}

}
