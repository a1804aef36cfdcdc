#pragma once
#include <gtest/gtest.h>

#include "openssl/ssl_context.h"
#include "support/fixtures/test_ca.h"

namespace Support {

/** a test CA, with a certificate for localhost and 127.0.0.1 and one for another host */
struct LoopbackCertificates
{
    TestCa ca;
    TestCa::Issued localhost = ca.issue("localhost", {"localhost", "DNS:localhost,IP:127.0.0.1", "", "", ""});
    TestCa::Issued wrongHost = ca.issue("wrong", {"wrong.example", "DNS:wrong.example", "", "", ""});
};

/** the certificates, made once for the test program */
inline LoopbackCertificates &loopbackCertificates()
{
    static LoopbackCertificates certificates;
    return certificates;
}

/** a client context that trusts the test CA; never destroyed, it must not outlive the OpenSSL bindings */
inline Zorvane::OpenSSL::SslContext &trustingContext()
{
    static auto *context = new Zorvane::OpenSSL::SslContext(true);
    static bool loaded = context->set_CAfile(loopbackCertificates().ca.caFile().c_str()) == 1;
    EXPECT_TRUE(loaded);
    return *context;
}

}
