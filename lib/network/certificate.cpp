/*
 * Builds a peer certificate from the socket's TLS session, if secured.
 */
#include "network/certificate.h"

#include "network/tcp_socket.h"

namespace Zorvane::Network {

Certificate::Certificate(const TcpSocket *socket) : OpenSSL::Certificate(socket ? socket->ssl() : nullptr) {}

}
