// The TLS transport against a scripted TLS peer on loopback: how a failed
// handshake is named, writes longer than one SSL_write can take, and when
// the trust is loaded.
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../fake_broker.h"
#include "../loop_rig.h"
#include "../pieced_bodies.h"
#include "../tls_peer.h"
#include "amqp/fields/envelope.h"
#include "amqp/frames/channel_open_ok_frame.h"
#include "amqp/frames/connection_close_ok_frame.h"
#include "amqp/transport/openssl.h"
#include "amqp/transport/tcp_channel.h"
#include "amqp/transport/tcp_connection.h"
#include "openssl/library.h"
#include "support/fixtures/files.h"
#include "support/fixtures/untouched_memory.h"

using namespace AMQP;
using Test::Loop;
using Test::RecordingHandler;
using Test::TlsPeer;

namespace {

constexpr const char *refused = "error: TLS certificate of the broker refused: ";

const std::vector<std::string> closedInOrder{"attached", "connected", "negotiate 0", "ready",
                                             "closed",   "lost",      "detached"};

struct Published
{
    bool ended = false;
    bool accepted = false;
    std::vector<std::string> events;
};

// Connects to the peer, publishes once the channel is ready and closes the
// connection; the loop runs until the connection ends or the seconds pass,
// and then the client is gone (the peer may block in a read until then).
Published publishThenClose(TlsPeer &peer, const std::function<bool(TcpConnection &, TcpChannel &)> &publish,
                           double seconds = 120)
{
    Published published;
    Loop loop;
    RecordingHandler handler(loop);
    auto connection = std::make_unique<TcpConnection>(&handler, Address(peer.address("cacert=" + peer.caFile())));
    std::unique_ptr<TcpChannel> channel;
    handler.hook = [&](TcpConnection *, const std::string &event) {
        if (event != "ready") return;
        channel = std::make_unique<TcpChannel>(connection.get());
        channel->onReady([&] {
            published.accepted = publish(*connection, *channel);
            connection->close();
        });
    };
    published.ended = loop.run(seconds);
    published.events = handler.events;
    channel.reset();
    connection.reset();
    return published;
}

// The toolkit's OpenSSL, handed to the client as a service does.
const bool handed = [] {
    AMQP::openssl(Zorvane::OpenSSL::library().handle());
    return true;
}();

}

TEST(SslTransport, HandshakeFailureForAnotherReasonIsNotACertificateRefusal)
{
    ASSERT_TRUE(handed);
    struct Case
    {
        const char *what;
        bool verify;
    };
    // the peer's certificate comes from a CA that only the verifying case
    // trusts; either way the handshake fails on the peer's alert
    const Case cases[] = {{"verify=false", false}, {"verified", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TlsPeer peer([](TlsPeer &) {}, true);
        Loop loop;
        RecordingHandler handler(loop);
        TcpConnection connection(&handler,
                                 Address(peer.address(c.verify ? "cacert=" + peer.caFile() : "verify=false")));
        EXPECT_TRUE(loop.run());
        peer.wait();
        EXPECT_FALSE(peer.secured());
        ASSERT_EQ(handler.events.size(), 5u);
        EXPECT_EQ(handler.events[1], "connected");
        EXPECT_NE(handler.events[2].rfind(refused, 0), 0u) << handler.events[2];
        EXPECT_NE(handler.events[2].find("alert"), std::string::npos) << handler.events[2];
        EXPECT_EQ(handler.events[3], "lost");
        EXPECT_EQ(handler.events[4], "detached");
    }
}

TEST(SslTransport, BodyLongerThanOneTlsWriteArrivesWhole)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer's shadow of two gibibytes sent through TLS takes some 20 GB";
#endif
    ASSERT_TRUE(handed);
    // more than SSL_write's int can count, in one body frame: the broker
    // sets no frame limit
    constexpr uint64_t bodySize = uint64_t{INT_MAX} + 4097;
    Support::UntouchedMemory body(bodySize);
    ASSERT_NE(body.data(), nullptr);

    std::vector<uint32_t> bodies;
    bool orderly = false;
    TlsPeer peer([&](TlsPeer &p) {
        char protocol[8];
        if (!p.read(protocol, sizeof protocol) || !p.write(::Test::ScriptedPeer::handshake(0, 0))) return;
        TlsPeer::Frame frame;
        while (p.readFrame(frame)) {
            if (frame.type == 3) bodies.push_back(frame.payloadSize);
            if (frame.classID == 20 && frame.methodID == 10) p.write(::Test::bytes(ChannelOpenOKFrame(frame.channel)));
            if (frame.classID == 10 && frame.methodID == 50) {
                orderly = p.write(::Test::bytes(ConnectionCloseOKFrame()));
                return;
            }
        }
    });

    // two gibibytes through TLS under the sanitizers take a while on a busy machine
    Published published = publishThenClose(
        peer,
        [&](TcpConnection &, TcpChannel &channel) { return channel.publish("", "q", Envelope(body.data(), bodySize)); },
        600);
    peer.wait();
    EXPECT_TRUE(published.ended);
    EXPECT_TRUE(published.accepted);
    EXPECT_TRUE(orderly);
    EXPECT_EQ(bodies, (std::vector<uint32_t>{static_cast<uint32_t>(bodySize)}));
    EXPECT_EQ(published.events, closedInOrder);
}

TEST(SslTransport, SharedBodyThroughAPeerThatReadsSlowlyArrivesAsItsCopyWould)
{
    ASSERT_TRUE(handed);
    // small frames: a head and an end octet around every 4088 bytes, which
    // go out gathered with the payload around them; a socket that takes
    // little, so that OpenSSL asks for many writes to be repeated
    constexpr uint32_t frameMax = 4096;
    constexpr int sendBuffer = 4096;
    std::string text(1024 * 1024 + 333, '\0');
    for (size_t at = 0; at < text.size(); ++at) text[at] = static_cast<char>(at * 7 + at / 4093);
    const std::string body = text;
    enum class Way { copied, shared, pieced };
    struct Case
    {
        const char *name;
        Way way;
    };
    const Case cases[] = {{"copied", Way::copied}, {"shared", Way::shared}, {"pieced", Way::pieced}};
    std::string wire[std::size(cases)];
    // the pieced one: three strings apart, cut one before a frame's end and across the next border
    auto pieced = std::make_shared<const Bodies::PiecedBody>(
        Bodies::PiecedBody{body.substr(0, 4087), body.substr(4087, 3), body.substr(4090)});
    std::weak_ptr<const Bodies::PiecedBody> piecedWatched = pieced;
    for (size_t index = 0; index < std::size(cases); ++index) {
        const Case &c = cases[index];
        SCOPED_TRACE(c.name);
        std::string &publication = wire[index];
        bool orderly = false;
        TlsPeer peer([&](TlsPeer &p) {
            char protocol[8];
            if (!p.read(protocol, sizeof protocol) || !p.write(::Test::ScriptedPeer::handshake(0, frameMax))) return;
            TlsPeer::Frame frame;
            while (p.readFrame(frame))
                if (frame.classID == 20 && frame.methodID == 10) break;
            if (!p.write(::Test::bytes(ChannelOpenOKFrame(frame.channel)))) return;
            // the publication's frames as they come, a little at a time
            uint64_t left = body.size();
            bool header = false;
            while (!header || left > 0) {
                std::string head(7, '\0');
                if (!p.read(head.data(), head.size())) return;
                uint32_t size = 0;
                for (int at = 3; at < 7; ++at) size = size << 8 | static_cast<unsigned char>(head[at]);
                std::string rest(size + 1, '\0');
                if (!p.read(rest.data(), rest.size())) return;
                publication += head + rest;
                if (head[0] == 2) header = true;
                if (head[0] == 3) left -= std::min<uint64_t>(left, size);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            while (p.readFrame(frame)) {
                if (frame.classID == 10 && frame.methodID == 50) {
                    orderly = p.write(::Test::bytes(ConnectionCloseOKFrame()));
                    return;
                }
            }
        });

        auto owner = std::make_shared<const std::string>(body);
        std::weak_ptr<const std::string> watched = owner;
        Published published = publishThenClose(peer, [&](TcpConnection &connection, TcpChannel &channel) {
            ::setsockopt(connection.fileno(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
            Envelope envelope(owner->data(), owner->size());
            if (c.way == Way::shared) envelope.share(owner);
            if (c.way == Way::pieced) envelope = Bodies::PiecedBody::envelope(pieced);
            bool accepted = channel.publish("", "q", envelope);
            owner.reset();
            if (c.way == Way::pieced) pieced.reset();
            return accepted;
        });
        peer.wait();
        EXPECT_TRUE(published.ended);
        EXPECT_TRUE(published.accepted);
        EXPECT_TRUE(orderly);
        EXPECT_TRUE(watched.expired());
        EXPECT_EQ(published.events, closedInOrder);
    }
    // method, header and 257 body frames of 4088 bytes and one of the rest
    EXPECT_GT(wire[0].size(), body.size() + 257 * 8);
    EXPECT_EQ(wire[1].size(), wire[0].size());
    EXPECT_TRUE(wire[1] == wire[0]) << "the shared body's frames differ from its copy's";
    EXPECT_EQ(wire[2].size(), wire[0].size());
    EXPECT_TRUE(wire[2] == wire[0]) << "the pieced body's frames differ from its concatenation's copy";
    EXPECT_TRUE(piecedWatched.expired());
}

TEST(SslTransport, SocketIsReadWhileAWriteWaitsForTheBroker)
{
    ASSERT_TRUE(handed);
    const std::string heartbeat("\x08\x00\x00\x00\x00\x00\x00\xCE", 8);
    // one frame far larger than loopback's socket buffers: the broker sets
    // no frame limit, so TLS has to repeat one write until the broker takes it
    const std::string body(32 * 1024 * 1024, 'b');
    std::atomic<bool> published{false}, written{false}, checked{false};
    auto until = [](const std::atomic<bool> &flag) {
        for (int i = 0; i < 3000 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return flag.load();
    };
    TlsPeer peer([&](TlsPeer &p) {
        char protocol[8];
        if (!p.read(protocol, sizeof protocol) || !p.write(::Test::ScriptedPeer::handshake(0, 0))) return;
        TlsPeer::Frame frame;
        while (p.readFrame(frame))
            if (frame.classID == 20 && frame.methodID == 10) break;
        if (!p.write(::Test::bytes(ChannelOpenOKFrame(frame.channel))) || !until(published)) return;
        // the broker says something and reads nothing more until the client was looked at
        written = p.write(heartbeat);
        until(checked);
    });

    Loop loop;
    RecordingHandler handler(loop);
    auto connection = std::make_unique<TcpConnection>(&handler, Address(peer.address("cacert=" + peer.caFile())));
    std::unique_ptr<TcpChannel> channel;
    size_t queued = 0, heard = 0;
    std::unique_ptr<::Test::Later> publish;
    handler.hook = [&](TcpConnection *, const std::string &event) {
        if (event != "ready") return;
        channel = std::make_unique<TcpChannel>(connection.get());
        // from a timer: outside the loop's read of the connection
        channel->onReady([&] {
            publish = std::make_unique<::Test::Later>(loop, 0, [&] {
                EXPECT_TRUE(channel->publish("", "q", Envelope(body.data(), body.size())));
                published = true;
                pollfd entry{connection->fileno(), POLLIN, 0};
                if (until(written)) ::poll(&entry, 1, 30000);
                // the event the loop reports when the broker takes a little and has written
                connection->process(connection->fileno(), readable | writable);
                queued = connection->queued();
                heard = handler.count("heartbeat");
                checked = true;
                connection->close(true);
            });
        });
    };
    EXPECT_TRUE(loop.run(120));
    peer.wait();
    EXPECT_GT(queued, 0u);
    EXPECT_EQ(heard, 1u);
}

TEST(SslTransport, TrustIsLoadedBeforeTheConnectionReachesTheLoop)
{
    ASSERT_TRUE(handed);
    // a CA file that is a FIFO: whoever loads it waits there until the test feeds it
    Support::TempDirectory directory;
    std::string fifo = directory.file("ca.pem");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    TlsPeer peer([](TlsPeer &) {});
    Loop loop;
    RecordingHandler handler(loop);
    TcpConnection connection(&handler, Address(peer.address("cacert=" + fifo)));

    // the loop does not run: the trust is read off the loop, before the handshake (and, on a busy machine, before
    // the time the peer gives it) starts; the ceiling is far above what starting a thread takes
    int writer = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
           std::chrono::steady_clock::now() < deadline)
        usleep(10000);
    if (writer < 0) {
        // a reader that comes later must not keep the connection's destructor waiting for ever
        ::close(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        FAIL() << "the CA file was not opened before the loop ran";
    }
    std::string pem = Support::readFile(peer.caFile());
    EXPECT_EQ(::write(writer, pem.data(), pem.size()), static_cast<ssize_t>(pem.size()));
    ::close(writer);

    // the trust read from the FIFO verifies the peer
    EXPECT_TRUE(loop.run());
    peer.wait();
    EXPECT_TRUE(peer.secured());
    ASSERT_GE(handler.events.size(), 3u);
    EXPECT_EQ(handler.events[1], "connected");
    EXPECT_EQ(handler.events[2].rfind(refused, 0), std::string::npos) << handler.events[2];
}
