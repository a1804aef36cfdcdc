/*
 * Answers connection.tune. It records the broker's channel and frame limits, settles the
 * heartbeat, then sends tune-ok followed by connection.open for the connection's vhost.
 */
#include "amqp/frames/connection_tune_frame.h"

#include "amqp/channel/connection_impl.h"
#include "amqp/channel/monitor.h"
#include "amqp/frames/connection_open_frame.h"
#include "amqp/frames/connection_tune_ok_frame.h"

namespace AMQP {

bool ConnectionTuneFrame::process(ConnectionImpl *connection)
{
    connection->setCapacity(channelMax(), frameMax());
    Monitor monitor(connection);
    // The tune-ok carries the interval returned by setHeartbeat, not the broker's proposal.
    uint16_t interval = connection->setHeartbeat(heartbeat());
    if (!monitor.valid()) return false;
    connection->send(ConnectionTuneOKFrame(channelMax(), frameMax(), interval));
    // Checked again after the first `send`; connection.open goes out only if the connection is
    // still valid.
    if (!monitor.valid()) return false;
    return connection->send(ConnectionOpenFrame(connection->vhost()));
}

}
