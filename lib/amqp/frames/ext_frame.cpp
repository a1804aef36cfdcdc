/*
 * Writes the 7-octet common header (1 type, 2 channel, 4 payload size) and refuses by throwing any
 * received frame whose class keeps this process.
 */
#include "amqp/frames/ext_frame.h"

#include <string>

#include "amqp/channel/exception.h"
#include "amqp/fields/out_buffer.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

ExtFrame::ExtFrame(const ReceivedFrame &frame) : _channel(frame.channel()), _payloadSize(frame.payloadSize()) {}

void ExtFrame::fill(OutBuffer &buffer) const
{
    buffer.add(type());
    buffer.add(_channel);
    buffer.add(_payloadSize);
}

bool ExtFrame::process(ConnectionImpl *)
{
    throw ProtocolException("unimplemented frame type " + std::to_string(type()));
}

}
