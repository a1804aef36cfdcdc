/*
 * Builds a connection's peer address from the socket the connection holds.
 */
#include "browse/connection/peer_address.h"

#include "browse/connection/connection.h"

namespace Zorvane::Browse {

PeerAddress::PeerAddress(const Connection *connection) : Network::PeerAddress(connection->socket()) {}

}
