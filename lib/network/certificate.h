#pragma once
#include "openssl/certificate.h"

namespace Zorvane::Network {

class TcpSocket;

/**
 *  The peer certificate of a secured socket, with the result of the chain
 *  verification; the host-name and validity checks are the user's, in
 *  onSecured.
 */
class Certificate : public OpenSSL::Certificate
{
public:
    /** std::invalid_argument "nullptr is not allowed" when the socket is not secured */
    explicit Certificate(const TcpSocket *socket);
    ~Certificate() override = default;
};

}
