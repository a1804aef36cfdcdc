/*
 * Defines tune-ok's constructors and writer directly on ConnectionFrame. The arguments are channel
 * max (2 octets), frame max (4) and heartbeat (2), eight octets in all, matching fixedSize.
 */
#include "amqp/frames/connection_tune_ok_frame.h"
#include "amqp/frames/argument_size.h"
#include "amqp/out_buffer.h"
#include "amqp/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 8;

}

ConnectionTuneOKFrame::ConnectionTuneOKFrame(uint16_t channelMax, uint32_t frameMax, uint16_t heartbeat)
    : ConnectionFrame(fixedSize), _channelMax(channelMax), _frameMax(frameMax), _heartbeat(heartbeat)
{
}

// Reads in the same order `fill` writes: channel max, frame max, heartbeat.
ConnectionTuneOKFrame::ConnectionTuneOKFrame(ReceivedFrame &frame)
    : ConnectionFrame(frame), _channelMax(frame.nextUint16()), _frameMax(frame.nextUint32()),
      _heartbeat(frame.nextUint16())
{
}

void ConnectionTuneOKFrame::fill(OutBuffer &buffer) const
{
    ConnectionFrame::fill(buffer);
    buffer.add(_channelMax);
    buffer.add(_frameMax);
    buffer.add(_heartbeat);
}

}
