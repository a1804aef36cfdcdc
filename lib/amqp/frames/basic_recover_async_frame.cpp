#include "amqp/frames/basic_recover_async_frame.h"
#include "amqp/frames/argument_size.h"
#include "amqp/out_buffer.h"
#include "amqp/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 1;

}

BasicRecoverAsyncFrame::BasicRecoverAsyncFrame(uint16_t channel, bool requeue)
    : BasicFrame(channel, fixedSize), _bits(requeue)
{
}

BasicRecoverAsyncFrame::BasicRecoverAsyncFrame(ReceivedFrame &frame) : BasicFrame(frame), _bits(frame) {}

void BasicRecoverAsyncFrame::fill(OutBuffer &buffer) const
{
    BasicFrame::fill(buffer);
    _bits.fill(buffer);
}

}
