/*
 * Builds, parses and writes connection.secure-ok, whose only argument is the response encoded as a
 * long string.
 */
#include "amqp/frames/connection_secure_ok_frame.h"

#include "amqp/fields/out_buffer.h"
#include "amqp/frames/argument_size.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 0;

}

// With fixedSize at 0, the argument size is exactly the encoded size of the response.
ConnectionSecureOKFrame::ConnectionSecureOKFrame(const std::string &response)
    : ConnectionFrame(fixedSize + longStringSize(response)), _response(response)
{}

// Reads the response right after the method header, the same spot where `fill` writes it.
ConnectionSecureOKFrame::ConnectionSecureOKFrame(ReceivedFrame &frame) : ConnectionFrame(frame), _response(frame) {}

void ConnectionSecureOKFrame::fill(OutBuffer &buffer) const
{
    ConnectionFrame::fill(buffer);
    _response.fill(buffer);
}

}
