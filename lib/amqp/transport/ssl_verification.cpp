/*
 * Builds an SslVerification from an address's verify and cacert options.
 */
#include "amqp/transport/ssl_verification.h"

#include <cstring>

#include "amqp/transport/address.h"

namespace AMQP {

SslVerification SslVerification::of(const Address &address)
{
    SslVerification verification;
    const char *verify = address.option(verifyOption);
    // No option, or any value but exactly "false", keeps checking on.
    verification.verify = verify == nullptr || std::strcmp(verify, verifyOff) != 0;
    const char *caFile = address.option(caFileOption);
    if (caFile != nullptr) verification.caFile = caFile;
    return verification;
}

}
