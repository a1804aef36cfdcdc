/*
 * Processing a received heartbeat tells the connection one arrived and always returns true.
 */
#include "amqp/heartbeat_frame.h"
#include "amqp/connection_impl.h"

namespace AMQP {

bool HeartbeatFrame::process(ConnectionImpl *connection)
{
    connection->reportHeartbeat();
    return true;
}

}
