/*
 * Writes the header, then hands each contiguous span from offset on to the buffer.
 */
#include "amqp/frames/pieced_body_frame.h"

#include "amqp/fields/out_buffer.h"

namespace AMQP {

void PiecedBodyFrame::fill(OutBuffer &buffer) const
{
    ExtFrame::fill(buffer);
    _pieces.visit(_offset, payloadSize(),
                  [&buffer](const char *data, uint64_t length) { buffer.add(data, static_cast<size_t>(length)); });
}

}
