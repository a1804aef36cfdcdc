/*
 * Builds, parses and handles connection.open-ok, whose one argument is a reserved short string.
 * Receiving it marks the connection ready.
 */
#include "amqp/frames/connection_open_ok_frame.h"

#include "amqp/channel/connection_impl.h"
#include "amqp/fields/out_buffer.h"
#include "amqp/frames/argument_size.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 1;

}

// The known-hosts string is left default, so the argument size is fixedSize alone.
ConnectionOpenOKFrame::ConnectionOpenOKFrame() : ConnectionFrame(fixedSize) {}

ConnectionOpenOKFrame::ConnectionOpenOKFrame(ReceivedFrame &frame) : ConnectionFrame(frame), _knownHosts(frame) {}

void ConnectionOpenOKFrame::fill(OutBuffer &buffer) const
{
    ConnectionFrame::fill(buffer);
    _knownHosts.fill(buffer);
}

// Returns true unconditionally; nothing here checks the connection's state first.
bool ConnectionOpenOKFrame::process(ConnectionImpl *connection)
{
    connection->setReady();
    return true;
}

}
