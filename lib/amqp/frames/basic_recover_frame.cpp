#include "amqp/frames/basic_recover_frame.h"
#include "amqp/frames/argument_size.h"
#include "amqp/out_buffer.h"
#include "amqp/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 1;

}

BasicRecoverFrame::BasicRecoverFrame(uint16_t channel, bool requeue) : BasicFrame(channel, fixedSize), _bits(requeue)
{
}

BasicRecoverFrame::BasicRecoverFrame(ReceivedFrame &frame) : BasicFrame(frame), _bits(frame) {}

void BasicRecoverFrame::fill(OutBuffer &buffer) const
{
    BasicFrame::fill(buffer);
    _bits.fill(buffer);
}

}
