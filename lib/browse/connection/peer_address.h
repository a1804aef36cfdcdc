#pragma once
#include "network/net_address.h"

namespace Zorvane::Browse {

class Connection;

/** the other end of a connection's socket: the server, or the proxy when one is used */
class PeerAddress : public Network::PeerAddress
{
public:
    /** throws the standard runtime error with the system's text when the socket has no peer */
    explicit PeerAddress(const Connection *connection);
    ~PeerAddress() override = default;
};

}
