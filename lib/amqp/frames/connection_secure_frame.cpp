#include "amqp/frames/connection_secure_frame.h"
#include "amqp/frames/argument_size.h"
#include "amqp/out_buffer.h"
#include "amqp/received_frame.h"

namespace AMQP {

ConnectionSecureFrame::ConnectionSecureFrame(const std::string &challenge)
    : ConnectionFrame(0 + longStringSize(challenge)), _challenge(challenge)
{
}

ConnectionSecureFrame::ConnectionSecureFrame(ReceivedFrame &frame) : ConnectionFrame(frame), _challenge(frame) {}

void ConnectionSecureFrame::fill(OutBuffer &buffer) const
{
    ConnectionFrame::fill(buffer);
    _challenge.fill(buffer);
}

}
