/*
 * Writes the common frame header followed by the 2-octet class id.
 */
#include "amqp/frames/header_frame.h"

#include "amqp/fields/out_buffer.h"

namespace AMQP {

void HeaderFrame::fill(OutBuffer &buffer) const
{
    ExtFrame::fill(buffer);
    buffer.add(classID());
}

}
