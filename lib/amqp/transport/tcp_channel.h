#pragma once
#include "amqp/channel/channel.h"
#include "amqp/transport/tcp_connection.h"

namespace AMQP {

// A channel on the AMQP connection of a TcpConnection; held by its user,
// closed when destroyed like every channel.
class TcpChannel : public Channel
{
public:
    explicit TcpChannel(TcpConnection *connection) : Channel(connection->connection()) {}
};

}
