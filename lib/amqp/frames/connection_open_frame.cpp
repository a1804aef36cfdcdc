/*
 * Builds, parses and writes connection.open: a vhost short string, a reserved short string and a
 * one-octet insist field.
 */
#include "amqp/frames/connection_open_frame.h"

#include "amqp/fields/out_buffer.h"
#include "amqp/frames/argument_size.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 2;

}

// Only the vhost's size varies. fixedSize covers the capabilities string, left default, and the
// insist octet.
ConnectionOpenFrame::ConnectionOpenFrame(const std::string &vhost)
    : ConnectionFrame(fixedSize + shortStringSize(vhost)), _vhost(vhost)
{}

// Reads the fields in wire order: vhost, capabilities, then insist. This order matches `fill`.
ConnectionOpenFrame::ConnectionOpenFrame(ReceivedFrame &frame)
    : ConnectionFrame(frame), _vhost(frame), _capabilities(frame), _insist(frame.nextUint8())
{}

void ConnectionOpenFrame::fill(OutBuffer &buffer) const
{
    ConnectionFrame::fill(buffer);
    _vhost.fill(buffer);
    _capabilities.fill(buffer);
    buffer.add(_insist);
}

}
