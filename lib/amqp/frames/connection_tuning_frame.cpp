/*
 * Lays out the arguments that connection.tune and tune-ok share: a 16-bit channel max, a 32-bit
 * frame max and a 16-bit heartbeat.
 */
#include "amqp/frames/connection_tuning_frame.h"

#include "amqp/fields/out_buffer.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 8;

}

// Every argument has a fixed width, so the size is fixedSize: 2 + 4 + 2 = 8 octets whatever the
// values.
ConnectionTuningFrame::ConnectionTuningFrame(uint16_t channelMax, uint32_t frameMax, uint16_t heartbeat)
    : ConnectionFrame(fixedSize), _channelMax(channelMax), _frameMax(frameMax), _heartbeat(heartbeat)
{}

// Reads in the order `fill` writes them; swapping the reads would misplace the 32-bit frame max
// between the 16-bit fields.
ConnectionTuningFrame::ConnectionTuningFrame(ReceivedFrame &frame)
    : ConnectionFrame(frame), _channelMax(frame.nextUint16()), _frameMax(frame.nextUint32()),
      _heartbeat(frame.nextUint16())
{}

void ConnectionTuningFrame::fill(OutBuffer &buffer) const
{
    ConnectionFrame::fill(buffer);
    buffer.add(_channelMax);
    buffer.add(_frameMax);
    buffer.add(_heartbeat);
}

}
