#include "amqp/frames/confirm_select_frame.h"

#include "amqp/fields/out_buffer.h"
#include "amqp/frames/argument_size.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 1;

}

ConfirmSelectFrame::ConfirmSelectFrame(uint16_t channel, bool noWait) : ConfirmFrame(channel, fixedSize), _bits(noWait)
{}

ConfirmSelectFrame::ConfirmSelectFrame(ReceivedFrame &frame) : ConfirmFrame(frame), _bits(frame) {}

void ConfirmSelectFrame::fill(OutBuffer &buffer) const
{
    ConfirmFrame::fill(buffer);
    _bits.fill(buffer);
}

}
