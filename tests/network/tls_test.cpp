#include <algorithm>
#include <memory>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "network/certificate.h"
#include "network/net_address.h"
#include "network/ssl_context.h"
#include "network/tcp_socket.h"
#include "openssl/connection.h"
#include "openssl/functions.h"
#include "openssl/ssl_context.h"
#include "resolver/names/hostname.h"
#include "resolver/records/tlsa_records.h"
#include "support/rigs/loopback_tls.h"
#include "support/rigs/socket_rig.h"
#include "tls_server.h"

using Zorvane::Dns::Hostname;
using Zorvane::Network::Buffer;
using Zorvane::Network::Certificate;
using Zorvane::Network::PeerAddress;
using Zorvane::Network::SocketAddress;
using Zorvane::Network::TcpSocket;
using Zorvane::OpenSSL::SslContext;

namespace {

/** short, so that the stall tests stay quick */
constexpr double limit = 0.3;

/**
 *  The time limit of the handshakes and waits whose limit the test does not
 *  measure: a handshake on loopback takes milliseconds, and only a loaded
 *  machine under the sanitizers ever comes near this.
 */
constexpr double patience = 30.;

/** a loop and a TLS server with the certificate for localhost on it */
class TlsTest : public testing::Test
{
protected:
    LoopRig rig;
    TlsServer server{rig, Support::loopbackCertificates().localhost};

    /** runs until the client and the server's end are both secured */
    bool secured(const Recorder &client)
    {
        return rig.runUntil([&] { return client.has("secured") && server.peers.has("secured"); });
    }
};

/** a client that starts TLS as soon as it is connected */
struct TlsClient final : Recorder
{
    TcpSocket socket;
    const char *host;

    TlsClient(LoopRig &rig, uint16_t port, const char *host = "localhost", double timeout = patience)
        : socket(rig.loop(), this), host(host)
    {
        // made before the connection: the first one loads the system's CA store, which must not eat into the
        // server's time for the handshake
        Zorvane::OpenSSL::SslContext &context = Support::trustingContext();
        connected = [this, timeout, &context](TcpSocket *s) { EXPECT_TRUE(s->startTls(context, timeout, this->host)); };
        EXPECT_TRUE(socket.connect(loopback, port, patience));
    }

    /** what the client heard, for a failed wait */
    std::string heard() const { return ::testing::PrintToString(events) + " data \"" + data + "\""; }
};

}

TEST_F(TlsTest, EchoWithTheTestCaAndTheCertificateVerifiesForLocalhost)
{
    TlsClient client(rig, server.port);
    bool verified = false;
    client.secured = [&](TcpSocket *s) {
        Certificate peer(s);
        verified = peer.secure(Hostname("localhost", false), 0);
        EXPECT_FALSE(peer.secure(Hostname("other.example", false), 0));
        EXPECT_NE(s->ssl(), nullptr);
        EXPECT_FALSE(s->tlsStartable());
        s->write("hello, ", 7, true);
        s->write("secure world", 12, true);
    };
    ASSERT_TRUE(rig.runUntil([&] { return client.data == "hello, secure world"; }, patience))
        << "no echo; the client heard " << client.heard() << ", the server " << server.heard();
    EXPECT_TRUE(verified);
    EXPECT_EQ(client.events, (std::vector<std::string>{"connected", "secured", "data"}));
    ASSERT_EQ(server.accepted.size(), 1u);
    EXPECT_STREQ(Zorvane::OpenSSL::SSL_get_servername(server.accepted[0]->ssl(), 0), "localhost");
}

TEST(Tls, WrongHostCertificateIsNotSecure)
{
    LoopRig rig;
    TlsServer server(rig, Support::loopbackCertificates().wrongHost);
    TlsClient client(rig, server.port);
    bool secure = true;
    long verification = -1;
    client.secured = [&](TcpSocket *s) {
        Certificate peer(s);
        verification = peer.verification();
        secure = peer.secure(Hostname("localhost", false), 0);
    };
    ASSERT_TRUE(rig.runUntil([&] { return client.has("secured"); }));
    EXPECT_EQ(verification, 0);
    EXPECT_FALSE(secure);
}

TEST_F(TlsTest, SniCarriesTheAsciiFormOfTheHost)
{
    TlsClient client(rig, server.port,
                     "b\xC3\xBC"
                     "cher.example");
    ASSERT_TRUE(rig.runUntil([&] { return client.has("secured"); }));
    ASSERT_EQ(server.accepted.size(), 1u);
    EXPECT_STREQ(Zorvane::OpenSSL::SSL_get_servername(server.accepted[0]->ssl(), 0), "xn--bcher-kva.example");
}

TEST_F(TlsTest, NoVersionOlderThanTls10IsOffered)
{
    // a context that would allow every version the library knows
    SslContext open(true);
    Zorvane::OpenSSL::SSL_CTX_ctrl(open.context(), 123, 0, nullptr);
    Recorder recorder;
    TcpSocket socket(rig.loop(), &recorder);
    recorder.connected = [&](TcpSocket *s) { EXPECT_TRUE(s->startTls(open, 5., "localhost")); };
    ASSERT_TRUE(socket.connect(loopback, server.port, 5.));
    ASSERT_TRUE(rig.runUntil([&] { return socket.ssl() != nullptr; }));
    EXPECT_GE(Zorvane::OpenSSL::SSL_ctrl(socket.ssl(), 130, 0, nullptr), 0x0301);
    EXPECT_GE(Zorvane::OpenSSL::SSL_CTX_ctrl(Zorvane::Network::sslContext().context(), 130, 0, nullptr), 0x0301);
}

TEST_F(TlsTest, StartTlsIsRefusedWhenTheSocketIsNotReadyForIt)
{
    SslContext &context = Support::trustingContext();

    Recorder idle;
    TcpSocket notConnected(rig.loop(), &idle);
    EXPECT_FALSE(notConnected.startTls(context, 5., "localhost"));
    EXPECT_FALSE(notConnected.tlsStartable());
    EXPECT_THROW(Certificate{&notConnected}, std::invalid_argument);

    // output pending: the peer does not read while its socket is detached
    Recorder pendingRecorder;
    TcpSocket pending(rig.loop(), &pendingRecorder);
    ASSERT_TRUE(pending.connect(loopback, server.port, 5.));
    ASSERT_TRUE(rig.runUntil([&] { return pendingRecorder.has("connected") && !server.accepted.empty(); }));
    server.accepted[0]->detach();
    int small = 4096;
    setsockopt(pending.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    std::string block(1 << 20, 'p');
    EXPECT_EQ(pending.write(block.data(), block.size(), true), block.size());
    EXPECT_FALSE(pending.startTls(context, 5., "localhost"));
    EXPECT_EQ(pending.ssl(), nullptr);

    // closing
    Recorder closingRecorder;
    TcpSocket closing(rig.loop(), &closingRecorder);
    ASSERT_TRUE(closing.connect(loopback, server.port, 5.));
    ASSERT_TRUE(rig.runUntil([&] { return closingRecorder.has("connected"); }));
    EXPECT_TRUE(closing.tlsStartable());
    closing.close();
    EXPECT_FALSE(closing.startTls(context, 5., "localhost"));

    // already secured
    TlsClient secured(rig, server.port);
    ASSERT_TRUE(rig.runUntil([&] { return secured.has("secured"); }));
    SSL *ssl = secured.socket.ssl();
    EXPECT_FALSE(secured.socket.startTls(context, 5., "localhost"));
    EXPECT_EQ(secured.socket.ssl(), ssl);

    // a TLS connection that cannot be made
    Recorder plainRecorder;
    TcpSocket plain(rig.loop(), &plainRecorder);
    ASSERT_TRUE(plain.connect(loopback, server.port, 5.));
    ASSERT_TRUE(rig.runUntil([&] { return plainRecorder.has("connected"); }));
    EXPECT_FALSE(plain.startTls(context, 5., [](int) -> std::unique_ptr<Zorvane::OpenSSL::Connection> {
        throw std::runtime_error("cannot make it");
    }));
    EXPECT_EQ(plain.ssl(), nullptr);
    EXPECT_EQ(plain.state(), TcpSocket::stateConnected);
}

TEST_F(TlsTest, DaneWithoutAnyNameToVerifyIsRefused)
{
    // records no resolver vouched for: the CA and the name decide, as they would for any record
    Zorvane::Dns::TlsaRecords records;
    const unsigned char digest[32] = {};
    records.add(Zorvane::Dns::TlsaRecord(3, 1, 1, digest, sizeof digest));
    struct Case
    {
        const char *host, *domain;
        bool started;
    };
    const Case cases[] = {
        {nullptr, nullptr, false}, {"", nullptr, false},         {nullptr, "", false},
        {"", "", false},           {"localhost", nullptr, true}, {nullptr, "localhost", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.host ? c.host : "(null)") + " " + (c.domain ? c.domain : "(null)"));
        Recorder client;
        TcpSocket socket(rig.loop(), &client);
        std::optional<bool> started;
        client.connected = [&](TcpSocket *s) {
            started = s->startTls(Support::trustingContext(), 5., records, c.host, c.domain);
        };
        ASSERT_TRUE(socket.connect(loopback, server.port, 5.));
        ASSERT_TRUE(rig.runUntil([&] { return started.has_value(); }));
        EXPECT_EQ(*started, c.started);
        if (!c.started) {
            EXPECT_EQ(socket.ssl(), nullptr);
            EXPECT_EQ(socket.state(), TcpSocket::stateConnected);
            continue;
        }
        EXPECT_TRUE(rig.runUntil([&] { return client.has("secured"); }));
    }
}

TEST_F(TlsTest, DataWrittenDuringTheHandshakeFollowsIt)
{
    TlsClient client(rig, server.port);
    client.connected = [&](TcpSocket *s) {
        ASSERT_TRUE(s->startTls(Support::trustingContext(), patience, "localhost"));
        EXPECT_EQ(s->write("early", 5, false), 0u);
        EXPECT_EQ(s->write("early", 5, true), 5u);
    };
    ASSERT_TRUE(rig.runUntil([&] { return client.data == "early"; }));
    EXPECT_EQ(client.events, (std::vector<std::string>{"connected", "secured", "data"}));
}

TEST_F(TlsTest, CloseDuringTheHandshakeSecuresThenCloses)
{
    TlsClient client(rig, server.port);
    client.connected = [&](TcpSocket *s) {
        ASSERT_TRUE(s->startTls(Support::trustingContext(), patience, "localhost"));
        EXPECT_TRUE(s->close());
        EXPECT_FALSE(s->wait());
    };
    ASSERT_TRUE(rig.runUntil([&] { return client.has("closed") || client.has("lost"); }));
    EXPECT_EQ(client.events, (std::vector<std::string>{"connected", "secured", "closed"}));
    // the server hears the close notification
    ASSERT_TRUE(rig.runUntil([&] { return server.peers.has("lost"); }));
}

TEST_F(TlsTest, WaitOnASecuredSocketYieldsOneWritable)
{
    TlsClient client(rig, server.port);
    client.secured = [](TcpSocket *s) { EXPECT_TRUE(s->wait()); };
    ASSERT_TRUE(rig.runUntil([&] { return client.has("writable"); }));
    rig.runFor(0.1);
    EXPECT_EQ(client.count("writable"), 1u);
}

TEST_F(TlsTest, PeerCloseNotificationIsAnsweredAndLost)
{
    TlsClient client(rig, server.port);
    ASSERT_TRUE(secured(client));
    server.accepted[0]->write("last words", 10, true);
    server.accepted[0]->close();
    ASSERT_TRUE(rig.runUntil([&] { return client.has("lost"); }));
    EXPECT_EQ(client.data, "last words");
    ASSERT_TRUE(rig.runUntil([&] { return server.peers.has("closed"); }));
    EXPECT_EQ(client.socket.state(), TcpSocket::stateIdle);
}

TEST_F(TlsTest, LargeWriteThatBlocksIsTakenWholeAndWritableFollowsTheLastByte)
{
    server.echo = false;
    TlsClient client(rig, server.port);
    ASSERT_TRUE(secured(client));
    // a small send buffer and a server that does not read: the write blocks part-way
    int small = 4096;
    setsockopt(client.socket.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    server.accepted[0]->detach();
    std::string payload(4 << 20, '\0');
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i % 251);
    EXPECT_EQ(client.socket.write(payload.data(), payload.size(), false), payload.size());
    EXPECT_TRUE(client.socket.wait());
    rig.runFor(0.1);
    EXPECT_FALSE(client.has("writable"));
    EXPECT_LT(server.peers.data.size(), payload.size());

    server.accepted[0]->resume();
    ASSERT_TRUE(rig.runUntil([&] { return client.has("writable"); }));
    ASSERT_TRUE(rig.runUntil([&] { return server.peers.data.size() == payload.size(); }));
    EXPECT_TRUE(server.peers.data == payload);
    EXPECT_EQ(client.count("writable"), 1u);
}

// What a large write hands to TLS leaves record by record: the queue falls
// as the peer takes the bytes, so that an owner judging the peer by what it
// took sees it take them, not nothing until the last byte.
TEST_F(TlsTest, QueueOfALargeWriteFallsAsThePeerTakesIt)
{
    server.echo = false;
    TlsClient client(rig, server.port);
    ASSERT_TRUE(secured(client));
    int small = 4096;
    setsockopt(client.socket.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    server.accepted[0]->detach();
    const std::string payload(4 << 20, 'q');
    EXPECT_EQ(client.socket.write(payload.data(), payload.size(), true), payload.size());
    server.accepted[0]->resume();
    // at every look while it comes, the queue holds no byte the peer has read already
    size_t looks = 0, overlap = 0;
    ASSERT_TRUE(rig.runUntil(
        [&] {
            const size_t received = server.peers.data.size(), queued = client.socket.queued();
            if (received > 0 && received < payload.size()) {
                ++looks;
                if (queued + received > payload.size()) overlap = std::max(overlap, queued + received - payload.size());
            }
            return received == payload.size();
        },
        60.));
    EXPECT_GT(looks, 0u);
    EXPECT_EQ(overlap, 0u) << "bytes still queued that the peer had read";
    EXPECT_EQ(client.socket.queued(), 0u);
}

TEST(Tls, PeerThatNeverAnswersTheHandshakeIsLostAfterTheLimit)
{
    LoopRig rig;
    RawPeer peer([](int fd) {
        // reads the client hello, answers nothing, waits for the client to give up
        char block[4096];
        while (read(fd, block, sizeof(block)) > 0) {}
    });
    TlsClient client(rig, peer.port, "localhost", limit);
    auto start = std::chrono::steady_clock::now();
    // the upper bound is generous: the first TLS client of a process loads the system's CA
    // store, which takes seconds under the sanitizers on a loaded machine; what matters is
    // that the socket's own limit ends the wait
    ASSERT_TRUE(rig.runUntil([&] { return client.has("lost"); }, 30.));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, limit * 0.9);
    EXPECT_EQ(client.events, (std::vector<std::string>{"connected", "lost"}));
}

TEST(Tls, PeerThatSendsHalfARecordMidHandshakeIsLostAfterTheLimit)
{
    LoopRig rig;
    RawPeer peer([](int fd) {
        char block[4096];
        if (read(fd, block, sizeof(block)) <= 0) return;
        // the header of a handshake record whose body never comes
        const char half[] = {0x16, 0x03, 0x03, 0x00, 0x40, 0x02};
        write(fd, half, sizeof(half));
        while (read(fd, block, sizeof(block)) > 0) {}
    });
    TlsClient client(rig, peer.port, "localhost", limit);
    // generous for the same reason as above
    ASSERT_TRUE(rig.runUntil([&] { return client.has("lost"); }, 30.));
    EXPECT_EQ(client.events, (std::vector<std::string>{"connected", "lost"}));
}

TEST_F(TlsTest, IncompleteRecordAfterTheHandshakeIsLostButAnIdleConnectionIsNot)
{
    server.echo = false;
    TlsClient idle(rig, server.port);
    TlsClient stalled(rig, server.port);
    ASSERT_TRUE(
        rig.runUntil([&] { return idle.has("secured") && stalled.has("secured") && server.accepted.size() == 2; }));
    // the short limit only once both are secured: a loaded machine may take longer for a handshake
    idle.socket.limit(limit);
    stalled.socket.limit(limit);
    // complete records first, then, on the second connection, the head of a record without its body
    ASSERT_TRUE(rig.runUntil([&] { return server.peers.count("secured") == 2; }));
    server.accepted[0]->write("complete", 8, true);
    server.accepted[1]->write("complete", 8, true);
    ASSERT_TRUE(rig.runUntil([&] { return idle.data == "complete" && stalled.data == "complete"; }));
    int stalledServer = -1;
    for (auto &peer : server.accepted)
        if (PeerAddress(peer.get()).port() == SocketAddress(&stalled.socket).port()) stalledServer = peer->fd();
    ASSERT_GE(stalledServer, 0);
    const char head[] = {0x17, 0x03, 0x03, 0x00, 0x20, 0x00};
    ASSERT_EQ(::write(stalledServer, head, sizeof(head)), ssize_t(sizeof(head)));
    ASSERT_TRUE(rig.runUntil([&] { return stalled.has("lost"); }, 5.));
    rig.runFor(limit * 2);
    EXPECT_FALSE(idle.has("lost"));
    EXPECT_EQ(idle.socket.state(), TcpSocket::stateConnected);
}

TEST_F(TlsTest, ConnectionIdleSinceTheHandshakeIsNotCutByTheWaitLimit)
{
    // the server's session tickets are the last records the client reads before it waits for an
    // answer that is slow to come: that is no record left half-read
    server.echo = false;
    TlsClient client(rig, server.port);
    ASSERT_TRUE(secured(client)) << client.heard();
    client.socket.limit(limit);
    rig.runFor(limit * 5);
    EXPECT_FALSE(client.has("lost")) << client.heard();
    ASSERT_EQ(server.accepted.size(), 1u);
    server.accepted[0]->write("late answer", 11, true);
    ASSERT_TRUE(rig.runUntil([&] { return client.data == "late answer" || client.has("lost"); }, patience))
        << client.heard();
    EXPECT_EQ(client.data, "late answer");
}

TEST_F(TlsTest, HandlerMayDestroyTheSocketInsideTlsReports)
{
    for (const char *report : {"secured", "data", "lost", "closed", "writable"}) {
        SCOPED_TRACE(report);
        std::string which = report;
        auto *client = new TlsClient(rig, server.port);
        bool gone = false;
        // the lambda lives in the client it deletes: only locals after the delete
        auto destroy = [&](TcpSocket *) {
            bool *flag = &gone;
            delete client;
            *flag = true;
        };
        client->secured = [&, which](TcpSocket *s) {
            if (which == "secured") return destroy(s);
            if (which == "data") s->write("ping", 4, true);
            if (which == "lost") server.accepted.back()->close();
            if (which == "closed") s->close();
            if (which == "writable") s->wait();
        };
        if (which == "data") client->received = [&](TcpSocket *s, Buffer *) { destroy(s); };
        if (which == "lost") client->lost = destroy;
        if (which == "closed") client->closed = destroy;
        if (which == "writable") client->writable = destroy;
        ASSERT_TRUE(rig.runUntil([&] { return gone; }));
        rig.runFor(0.02);
    }
}

TEST_F(TlsTest, InputReportedAgainHoldsOnlyDecryptedBytes)
{
    server.echo = false;
    TlsClient client(rig, server.port);
    client.consume = false;
    ASSERT_TRUE(secured(client));
    server.accepted[0]->write("abc", 3, true);
    ASSERT_TRUE(rig.runUntil([&] { return client.data == "abc"; }));
    // a read that waits for the rest of a record leaves nothing behind in the input
    const char head[] = {0x17, 0x03, 0x03, 0x00, 0x20};
    ASSERT_EQ(::write(server.accepted[0]->fd(), head, sizeof(head)), ssize_t(sizeof(head)));
    rig.runFor(0.05);
    client.socket.report();
    EXPECT_EQ(client.data, "abcabc");
}

TEST_F(TlsTest, BlockingModeWritesOutWhatIsQueued)
{
    server.echo = false;
    TlsClient client(rig, server.port);
    ASSERT_TRUE(rig.runUntil([&] { return client.has("secured"); }));
    std::string payload(1 << 20, 'b');
    EXPECT_EQ(client.socket.buffer(payload.data(), payload.size()), payload.size());
    // a worker thread would write now; the reader must run meanwhile
    client.socket.detach();
    std::thread worker([&] {
        client.socket.blocking(true);
        client.socket.blocking(false);
    });
    ASSERT_TRUE(rig.runUntil([&] { return server.peers.data.size() == payload.size(); }));
    worker.join();
    client.socket.resume();
    EXPECT_EQ(client.socket.write("!", 1, false), 1u);
    ASSERT_TRUE(rig.runUntil([&] { return server.peers.data.size() == payload.size() + 1; }));
}

TEST_F(TlsTest, CloseWithOutputForAPeerThatDoesNotReadEndsAfterTheLimit)
{
    server.echo = false;
    // small windows on both ends, and a server that reads nothing more: the output never drains
    int small = 4096;
    setsockopt(server.socket.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    TlsClient client(rig, server.port);
    ASSERT_TRUE(secured(client));
    client.socket.limit(limit);
    setsockopt(client.socket.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    server.accepted[0]->detach();
    std::string payload(1 << 20, 'x');
    EXPECT_EQ(client.socket.write(payload.data(), payload.size(), true), payload.size());
    EXPECT_TRUE(client.socket.close());
    ASSERT_TRUE(rig.runUntil([&] { return client.has("lost") || client.has("closed"); }, 8.));
    EXPECT_EQ(client.socket.fd(), -1);
}

TEST_F(TlsTest, DiscardedOutputLetsTheCloseGoOn)
{
    server.echo = false;
    TlsClient client(rig, server.port);
    ASSERT_TRUE(secured(client));
    int small = 4096;
    setsockopt(client.socket.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    server.accepted[0]->detach();
    std::string payload(4 << 20, 'x');
    client.socket.write(payload.data(), payload.size(), true);
    client.socket.close();
    client.socket.discard();
    // what was already on the wire is read by the server, then its close notification ends the stream
    server.accepted[0]->resume();
    ASSERT_TRUE(rig.runUntil([&] { return client.has("lost") || client.has("closed"); }, 8.));
    EXPECT_LT(server.peers.data.size(), payload.size());
}

TEST_F(TlsTest, WaitForThePeerFollowsTheLimitSetLast)
{
    struct Case
    {
        double handshake, later;
        bool lostSoon;
    };
    // a limit set after the handshake replaces the one the handshake had, lower or higher; the lower
    // handshake limit is below the wait for the loss, yet leaves a loaded machine time for the handshake
    const Case cases[] = {{patience, limit, true}, {2., patience, false}};
    for (const Case &test : cases) {
        SCOPED_TRACE(test.later);
        server.accepted.clear();
        TlsClient client(rig, server.port, "localhost", test.handshake);
        ASSERT_TRUE(rig.runUntil([&] { return client.has("secured") && server.peers.count("secured") > 0; }));
        server.peers.events.clear();
        client.socket.limit(test.later);
        // the head of a record whose body never comes
        const char head[] = {0x17, 0x03, 0x03, 0x00, 0x20, 0x00};
        ASSERT_EQ(::write(server.accepted.back()->fd(), head, sizeof(head)), ssize_t(sizeof(head)));
        rig.runUntil([&] { return client.has("lost"); }, 3.);
        EXPECT_EQ(client.has("lost"), test.lostSoon);
    }
}
