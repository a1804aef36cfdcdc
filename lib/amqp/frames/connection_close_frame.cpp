/*
 * On a received connection.close, passes the broker's reply text to the connection as a remote
 * close.
 */
#include "amqp/frames/connection_close_frame.h"

#include "amqp/channel/connection_impl.h"

namespace AMQP {

bool ConnectionCloseFrame::process(ConnectionImpl *connection)
{
    connection->reportRemoteClose(text().c_str());
    return true;
}

}
