/*
 * Hands construction to the state machine, which sends the protocol header.
 */
#include "amqp/channel/connection.h"

namespace AMQP {

Connection::Connection(ConnectionHandler *handler, const Login &login, const std::string &vhost)
    : _implementation(this, handler, login, vhost)
{}

}
