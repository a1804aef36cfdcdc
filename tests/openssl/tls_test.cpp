#include <memory>

#include <gtest/gtest.h>

#include "openssl/certificate.h"
#include "openssl/connection.h"
#include "openssl/functions.h"
#include "openssl/ssl_context.h"
#include "support/fixtures/command.h"
#include "support/fixtures/test_ca.h"
#include "support/fixtures/thrown.h"
#include "tls_pair.h"

using namespace Zorvane::OpenSSL;
using Zorvane::Dns::Hostname;
using Zorvane::Dns::TlsaRecord;
using Zorvane::Dns::TlsaRecords;

namespace {

constexpr int ctrlMode = 33;
constexpr long noSslv3 = 0x02000000;

/** one CA with a right-host, a wrong-host and an expired server certificate, made once */
struct Rig
{
    Support::TestCa ca;
    Support::TestCa other{"Zorvane Other CA"};
    Support::TestCa::Issued server =
        ca.issue("server", {"localhost", "DNS:localhost,IP:127.0.0.1", "digitalSignature,keyEncipherment", "", ""});
    Support::TestCa::Issued wrongHost = ca.issue("wrong", {"wrong.example", "DNS:wrong.example", "", "", ""});
    Support::TestCa::Issued expired =
        ca.issue("expired", {"localhost", "DNS:localhost", "", "200101000000Z", "200201000000Z"});
    Support::TestCa::Issued foreign = other.issue("foreign", {"localhost", "DNS:localhost", "", "", ""});
};

Rig &rig()
{
    static Rig rig;
    return rig;
}

std::string spkiDigest(const std::string &certificate) { return Support::TestCa::spkiDigest(certificate); }

TlsaRecords records(std::initializer_list<std::pair<std::string, std::string>> list)
{
    // each pair: three header bytes, association data
    TlsaRecords result;
    // as a validating resolver's answer
    result.authenticated(true);
    for (auto &[header, data] : list) {
        std::string bytes = header + data;
        result.add(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    }
    return result;
}

std::string header(uint8_t usage, uint8_t selector, uint8_t matching)
{
    return std::string{char(usage), char(selector), char(matching)};
}

/** a handshake of a client connection against a server with the given certificate */
struct Session
{
    SocketPair sockets;
    SslContext serverContext;
    std::unique_ptr<Connection> server, client;

    explicit Session(const Support::TestCa::Issued &issued)
        : serverContext(issued.certificate.c_str(), issued.key.c_str())
    {
        server = std::make_unique<Connection>(serverContext, sockets.server, nullptr);
    }

    bool run(std::unique_ptr<Connection> connection)
    {
        client = std::move(connection);
        return handshake(client->ssl(), server->ssl());
    }
};

}

TEST(SslContext, ClientAndServerSetUp)
{
    SslContext client(true), server(false);
    ASSERT_NE(client.context(), nullptr);
    EXPECT_TRUE(client.client());
    EXPECT_FALSE(server.client());
    for (SSL_CTX *context : {client.context(), server.context()}) {
        EXPECT_EQ(SSL_CTX_ctrl(context, ctrlMode, 0, nullptr) & 2, 2);
        EXPECT_EQ(SSL_CTX_set_options(context, 0) & noSslv3, noSslv3);
    }
}

TEST(SslContext, MissingFilesShowOnlyInTheKeyCheck)
{
    SslContext context("/nonexistent/cert.pem", "/nonexistent/key.pem");
    EXPECT_EQ(context.check_private_key(), 0);
    ERR_clear_error();
    SslContext good(rig().server.certificate.c_str(), rig().server.key.c_str());
    EXPECT_EQ(good.check_private_key(), 1);
}

TEST(SslContext, VersionLimitsAndSetters)
{
    EXPECT_NO_THROW(SslContext(0, 0));
    EXPECT_EQ(Support::thrownText([] { SslContext(0x303, 0x7777); }), "invalid max version for context");
    SslContext client(true);
    EXPECT_EQ(client.set_CAfile(rig().ca.caFile().c_str()), 1);
    EXPECT_EQ(client.set_CAfile("/nonexistent.pem"), 0);
    ERR_clear_error();
    EXPECT_EQ(client.set_cipher_list("HIGH"), 1);
    EXPECT_EQ(client.set_ciphersuites("TLS_AES_128_GCM_SHA256"), 1);
    client.set_security_level(1);
}

TEST(Connection, HandshakeShowsTheVerifiedPeerCertificate)
{
    Session session(rig().server);
    SslContext client(true);
    client.set_CAfile(rig().ca.caFile().c_str());
    ASSERT_TRUE(session.run(std::make_unique<Connection>(client, session.sockets.client, "localhost")));
    EXPECT_STREQ(SSL_get_servername(session.server->ssl(), 0), "localhost");
    EXPECT_FALSE(session.client->dane());

    Certificate peer(session.client.get());
    EXPECT_EQ(peer.verification(), 0);
    EXPECT_EQ(peer.commonName(), "localhost");
    EXPECT_EQ(X509_NAME_cmp(peer.issuer().name(), Certificate(rig().ca.caFile().c_str()).subject().name()), 0);
    EXPECT_LT(peer.notBefore().when(), time(nullptr) + 60);
    EXPECT_GT(peer.notAfter().when(), time(nullptr));
    EXPECT_TRUE(peer.secure(Hostname("localhost", false), 0x80));
    EXPECT_FALSE(peer.secure(Hostname("other.example", false), 0));
}

TEST(Connection, WrongHostExpiredAndForeignCertificatesAreNotSecure)
{
    struct Case
    {
        const char *name;
        const Support::TestCa::Issued *issued;
    };
    const Case cases[] = {{"wrong host", &rig().wrongHost}, {"expired", &rig().expired}, {"other CA", &rig().foreign}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Session session(*c.issued);
        SslContext client(true);
        client.set_CAfile(rig().ca.caFile().c_str());
        // the handshake itself does not verify: the certificate says what it is worth
        ASSERT_TRUE(session.run(std::make_unique<Connection>(client, session.sockets.client, "localhost")));
        Certificate peer(session.client.get());
        EXPECT_FALSE(peer.secure(Hostname("localhost", false), 0));
    }
}

TEST(Connection, ServerSideIgnoresHostAndNeedsNoPeerCertificate)
{
    SocketPair sockets;
    SslContext server(false);
    Connection connection(server, sockets.server, "ignored.example");
    EXPECT_THROW(Certificate certificate(&connection), std::invalid_argument);
    EXPECT_THROW(Certificate(static_cast<const SSL *>(nullptr)), std::invalid_argument);
}

TEST(Dane, CorrectDaneEeRecordVerifiesWithoutTrustingTheCa)
{
    Session session(rig().server);
    SslContext client(SslContext::Mode::daneClient);
    auto list =
        records({{header(0, 0, 1), std::string(32, 'x')}, {header(3, 1, 1), spkiDigest(rig().server.certificate)}});
    auto connection = std::make_unique<Connection>(client, session.sockets.client, list, "localhost", "localhost");
    EXPECT_TRUE(connection->dane());
    ASSERT_TRUE(session.run(std::move(connection)));
    EXPECT_EQ(SSL_get_verify_result(session.client->ssl()), 0);
}

TEST(Dane, ServerNameIsTheBaseDomain)
{
    Session session(rig().server);
    SslContext client(SslContext::Mode::daneClient);
    auto list = records({{header(3, 1, 1), spkiDigest(rig().server.certificate)}});
    ASSERT_TRUE(
        session.run(std::make_unique<Connection>(client, session.sockets.client, list, "localhost", "localhost")));
    EXPECT_STREQ(SSL_get_servername(session.server->ssl(), 0), "localhost");
}

TEST(Dane, RecordsNoResolverVouchedForFallBackToOrdinaryVerification)
{
    auto list = records({{header(3, 1, 1), spkiDigest(rig().server.certificate)}});
    list.authenticated(false);
    for (bool trust : {false, true}) {
        SCOPED_TRACE(trust ? "CA trusted" : "CA not trusted");
        Session session(rig().server);
        SslContext client(SslContext::Mode::daneClient);
        if (trust) client.set_CAfile(rig().ca.caFile().c_str());
        auto connection = std::make_unique<Connection>(client, session.sockets.client, list, "localhost", "localhost");
        EXPECT_FALSE(connection->dane());
        EXPECT_EQ(session.run(std::move(connection)), trust);
    }
}

TEST(Dane, WrongDigestFailsTheHandshake)
{
    Session session(rig().server);
    SslContext client(SslContext::Mode::daneClient);
    client.set_CAfile(rig().ca.caFile().c_str());
    auto list = records({{header(3, 1, 1), std::string(32, '\x01')}});
    EXPECT_FALSE(
        session.run(std::make_unique<Connection>(client, session.sockets.client, list, "localhost", "localhost")));
}

TEST(Dane, OnlyUnusableRecordsFallBackToOrdinaryVerification)
{
    // PKIX records are skipped, a SHA-256 record of the wrong length is unusable to OpenSSL
    auto list = records({{header(1, 1, 1), std::string(32, 'x')}, {header(3, 1, 1), "short"}});
    struct Case
    {
        const char *name;
        const Support::TestCa::Issued *issued;
        bool trust;
        bool verified;
    };
    const Case cases[] = {
        {"trusted chain and right host", &rig().server, true, true},
        {"untrusted chain", &rig().server, false, false},
        {"wrong host", &rig().wrongHost, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Session session(*c.issued);
        SslContext client(SslContext::Mode::daneClient);
        if (c.trust) client.set_CAfile(rig().ca.caFile().c_str());
        auto connection = std::make_unique<Connection>(client, session.sockets.client, list, "localhost", "localhost");
        EXPECT_FALSE(connection->dane());
        EXPECT_EQ(session.run(std::move(connection)), c.verified);
    }
}

TEST(Dane, PlainClientContextIsSwitchedToDaneAndServerContextRefused)
{
    Session session(rig().server);
    SslContext client(true);
    auto list = records({{header(3, 1, 1), spkiDigest(rig().server.certificate)}});
    ASSERT_TRUE(
        session.run(std::make_unique<Connection>(client, session.sockets.client, list, "localhost", "localhost")));

    SocketPair sockets;
    SslContext server(false);
    std::string error =
        Support::thrownText([&] { Connection(server, sockets.client, list, "localhost", "localhost"); });
    EXPECT_NE(error, "no error");
    EXPECT_NE(error.find("dane"), std::string::npos) << error;
}
