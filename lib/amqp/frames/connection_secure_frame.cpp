/*
 * Builds, parses and writes connection.secure, whose only argument is the challenge encoded as a
 * long string.
 */
#include "amqp/frames/connection_secure_frame.h"

#include "amqp/fields/out_buffer.h"
#include "amqp/frames/argument_size.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 0;

}

// With fixedSize at 0, the argument size is exactly the encoded size of the challenge.
ConnectionSecureFrame::ConnectionSecureFrame(const std::string &challenge)
    : ConnectionFrame(fixedSize + longStringSize(challenge)), _challenge(challenge)
{}

// Reads the challenge right after the method header, the same spot where `fill` writes it.
ConnectionSecureFrame::ConnectionSecureFrame(ReceivedFrame &frame) : ConnectionFrame(frame), _challenge(frame) {}

void ConnectionSecureFrame::fill(OutBuffer &buffer) const
{
    ConnectionFrame::fill(buffer);
    _challenge.fill(buffer);
}

}
