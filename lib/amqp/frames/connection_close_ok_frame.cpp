/*
 * On a received connection.close-ok, tells the connection the close has finished. Always returns
 * true.
 */
#include "amqp/frames/connection_close_ok_frame.h"

#include "amqp/channel/connection_impl.h"

namespace AMQP {

bool ConnectionCloseOKFrame::process(ConnectionImpl *connection)
{
    connection->reportClosed();
    return true;
}

}
