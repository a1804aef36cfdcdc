#pragma once
#include <string>

namespace AMQP {

class Address;

// How a TLS connection checks the broker: by default its certificate chain
// against the system's trust store and the host name of the address. The
// address options "cacert=<file>" (trust the CA certificates of that PEM
// file as well) and "verify=false" (no check at all, for tests) change it;
// nothing else turns verification off. A plain value.
struct SslVerification
{
    static constexpr const char *caFileOption = "cacert";
    static constexpr const char *verifyOption = "verify";
    // the one value of the verify option that turns the check off
    static constexpr const char *verifyOff = "false";

    bool verify = true;
    // empty: the system's trust store only
    std::string caFile;

    static SslVerification of(const Address &address);
};

}
