#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include "amqp/watchable.h"

namespace AMQP {

class ChannelImpl;
class Frame;
class Login;
class Table;

// The state machine behind a Connection: the table of open channels,
// output, handshake and close. Received frames find their channel and
// report to the connection through the operations below.
class ConnectionImpl : public Watchable
{
public:
    // The channel with this id, empty when there is none.
    std::shared_ptr<ChannelImpl> channel(int id) const;

    // Sends a frame now or queues it; false when the frame is refused.
    bool send(const Frame &frame);

    // connection.start: lets the handler see the server's properties and
    // fill the client's.
    void setProtocolOk(const Table &server, Table &client);
    const Login &login() const;
    const std::string &vhost() const;

    // connection.tune: the broker's limits, and the heartbeat interval the
    // handler settles on for the broker's proposal.
    void setCapacity(uint16_t channelMax, uint32_t frameMax);
    uint16_t setHeartbeat(uint16_t heartbeat);

    // connection.open-ok: the connection is usable.
    void setReady();

    // The connection failed, or the broker closed it with this text.
    void reportError(const char *message);

    // connection.close-ok: the close is confirmed.
    void reportClosed();

    // A heartbeat frame arrived.
    void reportHeartbeat();
};

}
