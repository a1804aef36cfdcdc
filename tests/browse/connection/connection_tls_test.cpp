/*
 * Tests HttpsConnection against TLS servers on loopback: a TlsPeer on the test's own loop, a
 * listener that acts as a CONNECT proxy and then as the TLS server, and an external openssl
 * s_server child process. Each test builds a Rig and starts a peer. It then creates an
 * HttpsConnection, either through connect() or directly, and runs rig.finish until the connection
 * ends. Finally it checks the Client's recorded event sequence, body and error text against the
 * bytes the peer received. Every connection gets connectionLimit as its time limit, and every wait
 * adds slack above it.
 */
#include <memory>

#include <gtest/gtest.h>

#include "../http_rig.h"
#include "browse/connection/https_connection.h"
#include "browse/connection/proxy.h"
#include "network/net_address.h"
#include "openssl/functions.h"
#include "openssl/ssl_context.h"
#include "support/fixtures/child_process.h"
#include "support/fixtures/free_port.h"
#include "support/rigs/loopback_tls.h"

using namespace HttpRig;
using Zorvane::Browse::HttpsConnection;
using Zorvane::Network::Buffer;
using Zorvane::Network::TcpSocket;
using Zorvane::OpenSSL::SslContext;

namespace {

/** a client context that trusts only the system's authorities */
SslContext &untrusting()
{
    // The context is created on first use and kept for the whole process, so the reference handed
    // out stays valid in every test case that uses it.
    static auto *context = new SslContext(true);
    return *context;
}

/** a TLS server on the test's loop: answers the first request head with the response */
struct TlsPeer
{
    // Built from the issued certificate and key, and shared by every socket the peer accepts.
    SslContext context;
    // listening receives the listener's callbacks and peers those of the accepted sockets; the
    // constructor installs both handlers.
    Recorder listening, peers;
    TcpSocket socket;
    // Owns the accepted sockets so they live as long as the peer; servername() reads the first
    // one.
    std::vector<std::unique_ptr<TcpSocket>> accepted;
    uint16_t port = 0;
    // Collects the bytes from every accepted socket in arrival order; tests compare it whole
    // against the expected request.
    std::string request;
    std::string response;
    // the request's bytes, head and body, before which the response does not go
    size_t answerAt = 0;

    // socket is constructed with &listening, which is declared before it and so already exists.
    TlsPeer(LoopRig &rig, const Support::TestCa::Issued &issued, std::string answer)
        : context(issued.certificate.c_str(), issued.key.c_str()), socket(rig.loop(), &listening),
          response(std::move(answer))
    {
        // Each accepted connection starts TLS with a 5 second limit; a failure to start is
        // recorded as a test failure, not thrown.
        listening.accepting = [this, &rig](TcpSocket *listener) {
            accepted.push_back(std::make_unique<TcpSocket>(rig.loop(), listener, &peers));
            EXPECT_TRUE(accepted.back()->startTls(context, 5., nullptr));
        };
        // The whole buffer is copied out and shrunk so nothing is seen twice.
        peers.received = [this](TcpSocket *s, Buffer *buffer) {
            std::string chunk(buffer->size(), '\0');
            buffer->copyto(chunk.data(), 0, 0);
            buffer->shrink(chunk.size());
            // The check is made before the append so the response goes out exactly once, on the
            // chunk that first completes both the head and answerAt. With answerAt 0 and the blank
            // line arriving in the second chunk: the first chunk gives false before and after; the
            // second gives false before and true after, so it writes; a third gives true before,
            // so it does not.
            bool answered = request.find("\r\n\r\n") != std::string::npos && request.size() >= answerAt;
            request += chunk;
            if (!answered && request.find("\r\n\r\n") != std::string::npos && request.size() >= answerAt)
                s->write(response.data(), response.size(), true);
        };
        // Port 0 lets the system choose a free port, which is read back on the next line.
        if (!socket.listen(DNS::Ip("127.0.0.1"), 0, false)) throw std::runtime_error("listen failed");
        port = Zorvane::Network::SocketAddress(&socket).port();
    }

    const char *servername() const
    {
        // Null until a connection has been accepted; otherwise the server name the client sent in
        // its handshake on the first accepted socket.
        return accepted.empty() ? nullptr : Zorvane::OpenSSL::SSL_get_servername(accepted[0]->ssl(), 0);
    }
};

// The Content-Length of 6 matches the six body bytes, so the client can complete the response
// without waiting for a close.
const char *const response = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret";

// the first handshake of a process initialises OpenSSL, which takes seconds
// under the sanitizers on a loaded machine: the time limit and the wait leave
// room for it, since none of these tests is about expiry
constexpr double connectionLimit = 30.;

HttpsConnection *connect(Rig &rig, uint16_t port, Client &client, SslContext &context, bool verify)
{
    return new HttpsConnection(&rig.owner, rig.loop.loop(), rig.host, rig.headers, rig.local, rig.loopback, port,
                               connectionLimit, nullptr, context, &client, verify);
}

}

TEST(BrowseTls, VerifiedServerAnswersOverTls)
{
    Rig rig;
    TlsPeer peer(rig.loop, Support::loopbackCertificates().localhost, response);
    Client client;
    bool secureHead = false;
    // Runs when the response head arrives and checks that the connection reports HTTPS and strict
    // security at that point.
    client.onHeaderHook = [&](Connection *connection, const Header &header) {
        secureHead = header.secure();
        EXPECT_TRUE(connection->https());
        EXPECT_TRUE(connection->secure(true));
    };
    connect(rig, peer.port, client, Support::trustingContext(), true);
    ASSERT_TRUE(rig.finish(connectionLimit + 5.));
    // available appears twice: once before the request, and again after the response completes and
    // before the close.
    EXPECT_EQ(client.joined(), "connected available header data completed available closed");
    EXPECT_EQ(client.body, "secret");
    EXPECT_TRUE(secureHead);
    EXPECT_EQ(peer.request, "GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(peer.port) + "\r\n\r\n");
    // The server name sent in the handshake is the bare host, without the port that the Host
    // header carries.
    EXPECT_STREQ(peer.servername(), "localhost");
}

TEST(BrowseTls, SharedBodyGoesOutWholeAndInOrderOverTls)
{
    // several pieces, each taken by TLS in records of its own
    constexpr size_t size = 5 * Connection::pieceSize / 2;
    // The body is shared so the test can later see whether the connection let go of it.
    auto body = std::make_shared<std::string>(size, '\0');
    // The pattern shifts every 1021 bytes, so a lost, repeated or reordered piece changes the
    // bytes received.
    for (size_t at = 0; at < size; ++at) (*body)[at] = static_cast<char>(at * 7 + at / 1021);
    const std::string expected = *body;
    // The weak pointer does not keep the body alive; once expired, the connection has released its
    // reference.
    std::weak_ptr<const std::string> watched = body;
    Rig rig;
    TlsPeer peer(rig.loop, Support::loopbackCertificates().localhost, response);
    const std::string length = std::to_string(size);
    const std::string head = "POST /hook HTTP/1.1\r\nContent-Length: " + length +
                             "\r\nHost: localhost:" + std::to_string(peer.port) + "\r\n\r\n";
    // The peer answers only after the head and every body byte have arrived.
    peer.answerAt = head.size() + size;
    Client client;
    client.onAvailableHook = [&](Connection *connection) {
        // The first call sees 0 and sends the request; any later offer closes the connection,
        // which ends the test.
        if (client.available++ > 0) return connection->close();
        connection->request("POST", "/hook", 5);
        connection->header("Content-Length", 14, length.data(), length.size());
        // The pointer is taken before the move, because body is empty afterwards.
        const char *data = body->data();
        EXPECT_TRUE(connection->emptyline(data, size, std::move(body)));
    };
    connect(rig, peer.port, client, Support::trustingContext(), true);
    // This test allows more slack than the others because it moves a larger body through TLS.
    ASSERT_TRUE(rig.finish(connectionLimit + 60.));
    EXPECT_EQ(client.body, "secret");
    EXPECT_EQ(peer.request.size(), head.size() + size);
    EXPECT_TRUE(peer.request == head + expected) << "the bytes differ";
    EXPECT_TRUE(watched.expired());
}

TEST(BrowseTls, CertificateChecks)
{
    struct Case
    {
        const char *name;
        // The certificate and key the peer serves for this case.
        const Support::TestCa::Issued &issued;
        SslContext &context;
        bool verify;
        std::string events;
        std::string text;
        // The expected results of secure(true) and secure(false), checked only when the response
        // is served.
        bool strict, lenient;
    };
    const std::string served = "connected available header data completed available closed";
    // With the check on, each bad certificate fails with its own text. With it off, the response
    // is still served; secure(true) is false in both of those cases, and secure(false) is true
    // only when the chain is trusted and only the name is wrong.
    const Case cases[] = {
        {"wrong host fails the request", Support::loopbackCertificates().wrongHost, Support::trustingContext(), true,
         "connected failed", "certificate is not valid for host localhost", false, false},
        {"untrusted chain fails the request", Support::loopbackCertificates().localhost, untrusting(), true,
         "connected failed", "server certificate is not trusted", false, false},
        {"wrong host with the check off", Support::loopbackCertificates().wrongHost, Support::trustingContext(), false,
         served, "", false, true},
        {"untrusted chain with the check off", Support::loopbackCertificates().localhost, untrusting(), false, served,
         "", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        TlsPeer peer(rig.loop, c.issued, response);
        Client client;
        // The starting values are the opposite of what a served case with both checks false would
        // expect, so a header hook that never ran cannot pass unnoticed for strict.
        bool strict = true, lenient = false;
        client.onHeaderHook = [&](Connection *connection, const Header &) {
            strict = connection->secure(true);
            lenient = connection->secure(false);
        };
        connect(rig, peer.port, client, c.context, c.verify);
        ASSERT_TRUE(rig.finish(connectionLimit + 5.));
        EXPECT_EQ(client.joined(), c.events);
        EXPECT_EQ(client.text, c.text);
        // Failed cases never reach a header, so strict and lenient keep their starting values and
        // are not checked.
        if (c.events != served) continue;
        EXPECT_EQ(client.body, "secret");
        EXPECT_EQ(strict, c.strict);
        EXPECT_EQ(lenient, c.lenient);
    }
}

TEST(BrowseTls, ServerNameIsTheAsciiForm)
{
    Rig rig;
    // A host name holding a non-ASCII letter; the second argument is passed as false.
    rig.host = Zorvane::Dns::Hostname("bücher.example", false);
    TlsPeer peer(rig.loop, Support::loopbackCertificates().localhost, response);
    Client client;
    // Verification is off because the peer's certificate names localhost, not this host.
    connect(rig, peer.port, client, Support::trustingContext(), false);
    ASSERT_TRUE(rig.finish(connectionLimit + 5.));
    EXPECT_STREQ(peer.servername(), "xn--bcher-kva.example");
    // The 39-character prefix is enough to show that the Host header carries the ASCII form; the
    // rest, with its port, is not compared.
    EXPECT_EQ(peer.request.substr(0, 39), "GET / HTTP/1.1\r\nHost: xn--bcher-kva.exa");
}

TEST(BrowseTls, ServerClosingDuringTheHandshakeFails)
{
    Rig rig;
    Client client;
    // The raw peer's handler does nothing with its argument.
    RawPeer peer([](int) {});
    connect(rig, peer.port, client, Support::trustingContext(), true);
    ASSERT_TRUE(rig.finish(connectionLimit + 5.));
    EXPECT_EQ(client.joined(), "connected failed");
    // The text pins the failure to the handshake stage rather than to a later read.
    EXPECT_EQ(client.text, "Failed during ssl handshake");
}

TEST(BrowseTls, AbortedFromItsOwnReports)
{
    // Each round aborts from a different report (connected, available or received), and each must
    // still end with aborted as the last event.
    for (int report = 0; report < 3; ++report) {
        SCOPED_TRACE(report);
        Rig rig;
        TlsPeer peer(rig.loop, Support::loopbackCertificates().localhost, response);
        Client client;
        // The downcast holds because connect() always creates an HttpsConnection.
        auto end = [](Connection *connection) { static_cast<HttpsConnection *>(connection)->abort(); };
        if (report == 0) client.onConnectedHook = end;
        if (report == 1) client.onAvailableHook = end;
        if (report == 2) client.onReceivedHook = [&](Connection *connection, const char *, size_t) { end(connection); };
        connect(rig, peer.port, client, Support::trustingContext(), true);
        ASSERT_TRUE(rig.finish(connectionLimit + 5.));
        EXPECT_EQ(client.events.back(), "aborted");
    }
}

TEST(BrowseTls, HttpsThroughAnHttpConnectProxy)
{
    Rig rig;
    SslContext context(Support::loopbackCertificates().localhost.certificate.c_str(),
                       Support::loopbackCertificates().localhost.key.c_str());
    Recorder listening, peers;
    TcpSocket socket(rig.loop.loop(), &listening);
    std::vector<std::unique_ptr<TcpSocket>> accepted;
    std::string connectHead, request;
    bool tunnel = false;
    // the proxy and, once it has answered CONNECT, the TLS server in one
    listening.accepting = [&](TcpSocket *listener) {
        accepted.push_back(std::make_unique<TcpSocket>(rig.loop.loop(), listener, &peers));
    };
    peers.received = [&](TcpSocket *s, Buffer *buffer) {
        std::string chunk(buffer->size(), '\0');
        buffer->copyto(chunk.data(), 0, 0);
        buffer->shrink(chunk.size());
        if (!tunnel) {
            connectHead += chunk;
            if (connectHead.find("\r\n\r\n") == std::string::npos) return;
            tunnel = true;
            const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
            // The reply goes out in plain text before TLS starts on the same socket; the client's
            // handshake follows in the tunnel.
            s->write(established.data(), established.size(), true);
            EXPECT_TRUE(s->startTls(context, 5., nullptr));
            return;
        }
        request += chunk;
        if (request.find("\r\n\r\n") != std::string::npos) s->write(response, strlen(response), true);
    };
    ASSERT_TRUE(socket.listen(DNS::Ip("127.0.0.1"), 0, false));
    // Any accepted connection reaches this one listener, which plays the proxy.
    Zorvane::Browse::Proxy proxy{DNS::Ip("127.0.0.1"), Zorvane::Network::SocketAddress(&socket).port(), 0};

    Client client;
    bool secure = false;
    client.onHeaderHook = [&](Connection *connection, const Header &) { secure = connection->secure(true); };
    new HttpsConnection(&rig.owner, rig.loop.loop(), rig.host, rig.headers, rig.local, DNS::Ip("127.0.0.3"), 443,
                        connectionLimit, &proxy, Support::trustingContext(), &client, true);
    ASSERT_TRUE(rig.finish(connectionLimit + 5.));
    // The CONNECT request names the address and port and carries no header lines.
    EXPECT_EQ(connectHead, "CONNECT 127.0.0.3:443 HTTP/1.1\r\n\r\n");
    // With port 443 the Host header carries no port, unlike in the tests on other ports.
    EXPECT_EQ(request, "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(client.joined(), "connected available header data completed available closed");
    EXPECT_EQ(client.body, "secret");
    EXPECT_TRUE(secure);
}

namespace {

/** a connection to the port on 127.0.0.1 is accepted */
bool accepts(uint16_t port)
{
    // A blocking connect on loopback; if the socket call fails, connect fails too and the result
    // is false.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}

TEST(BrowseTls, AddressLiteralIsVerifiedAgainstTheAddressNamesOfAnOpensslServer)
{
    // the loopback certificate names localhost and the address 127.0.0.1; the wrong one only wrong.example
    struct Case
    {
        const char *host;
        const Support::TestCa::Issued *issued;
        bool verified;
    };
    const Case cases[] = {
        {"127.0.0.1", &Support::loopbackCertificates().localhost, true},
        {"localhost", &Support::loopbackCertificates().localhost, true},
        {"127.0.0.1", &Support::loopbackCertificates().wrongHost, false},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.host);
        // Each case starts a new server on a fresh port and stops it at the end, so no case reuses
        // another's process.
        uint16_t port = Support::freePort();
        Support::ChildProcess server("/usr/bin/openssl",
                                     {"s_server", "-quiet", "-www", "-accept", "127.0.0.1:" + std::to_string(port),
                                      "-cert", test.issued->certificate, "-key", test.issued->key});
        Rig rig;
        rig.host = Zorvane::Dns::Hostname(test.host, false);
        // the server is up once it accepts a connection
        ASSERT_TRUE(rig.loop.runUntil([&] { return accepts(port); }, 10.));
        Client client;
        new HttpsConnection(&rig.owner, rig.loop.loop(), rig.host, rig.headers, rig.local, rig.loopback, port,
                            connectionLimit, nullptr, Support::trustingContext(), &client, true);
        ASSERT_TRUE(rig.finish(connectionLimit + 5.));
        if (test.verified) {
            EXPECT_EQ(client.events.front(), "connected");
            // The event list and error text are printed when no header arrives, to show how far
            // the exchange got.
            EXPECT_TRUE(client.has("header")) << client.joined() << " " << client.text;
        } else {
            EXPECT_EQ(client.joined(), "connected failed");
            // The error text names the host literal as it was given.
            EXPECT_EQ(client.text, std::string("certificate is not valid for host ") + test.host);
        }
        server.stop();
    }
}
