#pragma once
#include "openssl/ssl_context.h"

namespace Zorvane::Network {

/**
 *  The process-wide client context for sockets whose users bring none:
 *  made on first use (again when it could not be made before), with
 *  security level 1 and nothing older than TLS 1.0. Takes no lock: used
 *  from one loop thread.
 */
OpenSSL::SslContext &sslContext();

}
