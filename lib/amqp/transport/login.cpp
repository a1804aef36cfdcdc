/*
 * Holds the handshake's user name and password and builds the SASL PLAIN response from them.
 */
#include "amqp/transport/login.h"

#include <utility>

namespace AMQP {

Login::Login(std::string user, std::string password) : _user(std::move(user)), _password(std::move(password)) {}

std::string Login::saslPlain() const
{
    std::string result;
    // Room for both strings plus the two NUL separators, so the appends need one allocation at
    // most.
    result.reserve(_user.size() + _password.size() + 2);
    result.push_back('\0');
    result.append(_user);
    result.push_back('\0');
    result.append(_password);
    return result;
}

}
