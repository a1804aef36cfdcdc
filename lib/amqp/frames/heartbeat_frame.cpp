/*
 * Processing a heartbeat notifies the connection and always returns true.
 */
#include "amqp/frames/heartbeat_frame.h"

#include "amqp/channel/connection_impl.h"

namespace AMQP {

bool HeartbeatFrame::process(ConnectionImpl *connection)
{
    connection->reportHeartbeat();
    return true;
}

}
