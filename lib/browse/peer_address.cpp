/*
 * Takes a connection's peer address from the connection's socket.
 */
#include "browse/peer_address.h"
#include "browse/connection.h"

namespace Zorvane::Browse {

PeerAddress::PeerAddress(const Connection *connection) : Network::PeerAddress(connection->socket()) {}

}
