#pragma once
#include <string>

namespace AMQP {

/**
 *  The user name and password sent to the broker during the handshake.
 *  A plain value: copyable, owns both strings.
 */
class Login
{
public:
    Login(std::string user, std::string password);
    Login(const Login &that) = default;
    Login &operator=(const Login &that) = default;
    virtual ~Login() = default;

    const std::string &user() const { return _user; }
    const std::string &password() const { return _password; }

    /**
     *  The response of the SASL PLAIN mechanism with an empty authorisation
     *  identity: NUL, user name, NUL, password.
     */
    std::string saslPlain() const;

    bool operator==(const Login &that) const = default;

private:
    std::string _user;
    std::string _password;
};

}
