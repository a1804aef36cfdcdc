#pragma once
#include <memory>

namespace AMQP {

class ChannelImpl;

// The state machine behind a Connection: the table of open channels,
// output, handshake and close. Received frames find their channel and
// report to the connection through the operations below.
class ConnectionImpl
{
public:
    // The channel with this id, empty when there is none.
    std::shared_ptr<ChannelImpl> channel(int id) const;

    // A heartbeat frame arrived.
    void reportHeartbeat();
};

}
