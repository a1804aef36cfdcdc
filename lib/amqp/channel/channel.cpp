/*
 * Creates a channel handle over a new ChannelImpl attached to a usable connection, and closes the
 * channel when the handle is destroyed.
 */
#include "amqp/channel/channel.h"

#include <stdexcept>

#include "amqp/channel/connection.h"

namespace AMQP {

Channel::Channel(Connection *connection) : _implementation(std::make_shared<ChannelImpl>())
{
    if (!connection->usable()) throw std::runtime_error("failed to open channel: connection is not active");
    if (!_implementation->attach(connection))
        throw std::runtime_error("failed to open channel: max number of channels has been reached");
}

Channel::~Channel()
{
    if (_implementation) _implementation->close();
}

}
