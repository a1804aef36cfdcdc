#include "amqp/frames/basic_recovery_frame.h"

#include "amqp/fields/out_buffer.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 1;

}

BasicRecoveryFrame::BasicRecoveryFrame(uint16_t channel, bool requeue) : BasicFrame(channel, fixedSize), _bits(requeue)
{}

BasicRecoveryFrame::BasicRecoveryFrame(ReceivedFrame &frame) : BasicFrame(frame), _bits(frame) {}

void BasicRecoveryFrame::fill(OutBuffer &buffer) const
{
    BasicFrame::fill(buffer);
    _bits.fill(buffer);
}

}
