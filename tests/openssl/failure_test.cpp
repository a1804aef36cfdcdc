#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "failing_openssl.h"
#include "openssl/base64.h"
#include "openssl/connection.h"
#include "openssl/digest.h"
#include "openssl/functions.h"
#include "openssl/library.h"
#include "openssl/private_key.h"
#include "openssl/signature.h"
#include "openssl/ssl_context.h"
#include "resolver/records/tlsa_records.h"
#include "support/fixtures/test_ca.h"
#include "support/fixtures/thrown.h"

using namespace Zorvane::OpenSSL;

namespace {

/** turns a failure on for the lifetime of the object */
class Failing
{
private:
    std::atomic<bool> &_switch;

public:
    explicit Failing(std::atomic<bool> &failure) : _switch(failure) { _switch = true; }
    ~Failing() { _switch = false; }
};

std::string signerKey()
{
    static Support::TestCa ca;
    static std::string pem = Support::readFile(ca.makeKey("signer"));
    return pem;
}

}

TEST(FailingOpenSSL, TheLibraryBindsThisProgramsOpenSSL)
{
    ASSERT_TRUE(FailingOpenSSL::linked());
    ASSERT_TRUE(valid());
    EXPECT_FALSE(library().named());
}

TEST(FailingOpenSSL, NoDigestContextIsAClearError)
{
    std::string pem = signerKey();
    PrivateKey key(pem.data(), pem.size());
    Signature made(key.key(), "abc", 3, "sha256");
    Signature check(key.key(), "sha256", made.bytes());
    ASSERT_TRUE(check.verify("abc", 3));

    Failing failing(FailingOpenSSL::noDigestContext);
    EXPECT_EQ(Support::thrownText([] { Digest("abc", 3, "sha256"); }), "memory allocation failed");
    EXPECT_EQ(Support::thrownText([&] { Signature(key.key(), "abc", 3, "sha256"); }), "memory allocation failed");
    EXPECT_FALSE(check.verify("abc", 3));
    // the unknown digest is still told apart
    EXPECT_EQ(Support::thrownText([] { Digest("abc", 3, "no-such-digest"); }), "unknown digest");
}

TEST(FailingOpenSSL, NoKeyObjectOrBioIsAClearError)
{
    std::string pem = signerKey();
    {
        Failing failing(FailingOpenSSL::noKey);
        EXPECT_EQ(Support::thrownText([&] { PrivateKey(pem.data(), pem.size()); }), "Unable to generate key");
    }
    Failing failing(FailingOpenSSL::noBio);
    EXPECT_EQ(Base64::encode("abc", 3, false), "");
    EXPECT_EQ(Base64::encode("abc", 3, true), "");
}

TEST(FailingOpenSSL, ContextWithoutSslCtxTakesNoSettingAndMakesNoConnection)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    {
        Failing failing(FailingOpenSSL::noSslContext);
        struct Made
        {
            const char *name;
            std::unique_ptr<SslContext> context;
        };
        Made made[] = {
            {"client", std::make_unique<SslContext>(true)},
            {"server", std::make_unique<SslContext>(false)},
            {"DANE client", std::make_unique<SslContext>(SslContext::Mode::daneClient)},
            {"files", std::make_unique<SslContext>("/nonexistent/cert.pem", "/nonexistent/key.pem")},
            {"versions", std::make_unique<SslContext>(0, 0)},
        };
        for (const Made &m : made) {
            SCOPED_TRACE(m.name);
            SslContext &context = *m.context;
            EXPECT_EQ(context.context(), nullptr);
            context.set_security_level(1);
            context.enableDane();
            EXPECT_EQ(context.set_cipher_list("DEFAULT"), 0);
            EXPECT_EQ(context.set_ciphersuites("TLS_AES_128_GCM_SHA256"), 0);
            EXPECT_EQ(context.set_CAfile("/etc/ssl/certs/ca-certificates.crt"), 0);
            EXPECT_EQ(context.set_CAdir("/etc/ssl/certs"), 0);
            EXPECT_EQ(context.check_private_key(), 0);
            EXPECT_EQ(Support::thrownText([&] { Connection(context, fds[0], "example.com"); }), "no TLS context");
            Zorvane::Dns::TlsaRecords records;
            EXPECT_EQ(Support::thrownText([&] { Connection(context, fds[0], records, "example.com", "example.com"); }),
                      "no TLS context");
        }
    }
    // the descriptor is left to its owner
    EXPECT_EQ(write(fds[0], "x", 1), 1);
    close(fds[0]);
    close(fds[1]);
}
