/*
 * Fills the eight-byte connection header into a buffer.
 */
#include "amqp/frames/protocol_header_frame.h"

#include "amqp/fields/out_buffer.h"

namespace AMQP {

namespace {

constexpr char protocolName[] = "AMQP";

}

void ProtocolHeaderFrame::fill(OutBuffer &buffer) const
{
    // sizeof counts the terminating NUL, so subtracting 1 writes exactly the four name characters.
    buffer.add(protocolName, sizeof protocolName - 1);
    buffer.add(uint8_t{0});
    buffer.add(_id);
    buffer.add(_versionMajor);
    buffer.add(_versionMinor);
}

}
