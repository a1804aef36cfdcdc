#include "amqp/frames/confirm_select_frame.h"
#include "amqp/frames/argument_size.h"
#include "amqp/out_buffer.h"
#include "amqp/received_frame.h"

namespace AMQP {

ConfirmSelectFrame::ConfirmSelectFrame(uint16_t channel, bool noWait) : ConfirmFrame(channel, 1), _bits(noWait) {}

ConfirmSelectFrame::ConfirmSelectFrame(ReceivedFrame &frame) : ConfirmFrame(frame), _bits(frame) {}

void ConfirmSelectFrame::fill(OutBuffer &buffer) const
{
    ConfirmFrame::fill(buffer);
    _bits.fill(buffer);
}

}
