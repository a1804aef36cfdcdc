// The transport and its loop glue against a scripted broker on loopback:
// heartbeats, silence, the readiness limit, a broker that vanishes, frames
// larger than the first buffer, and connections destroyed by their callbacks.
#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>

#include "../fake_broker.h"
#include "../loop_rig.h"
#include "amqp/channel/deferred_consumer.h"
#include "amqp/channel/reliable.h"
#include "amqp/fields/envelope.h"
#include "amqp/frames/basic_consume_ok_frame.h"
#include "amqp/frames/basic_deliver_frame.h"
#include "amqp/frames/basic_header_frame.h"
#include "amqp/frames/basic_publish_frame.h"
#include "amqp/frames/body_frame.h"
#include "amqp/transport/tcp_channel.h"
#include "amqp/transport/tcp_connection.h"
#include "support/fixtures/untouched_memory.h"

using namespace AMQP;
using Test::Loop;
using Test::RecordingHandler;
using Test::ScriptedPeer;
using Later = ::Test::Later;

namespace {

const std::string heartbeatFrame("\x08\x00\x00\x00\x00\x00\x00\xCE", 8);
// channel.open (class 20, method 10) as the client writes it, and the reply for channel 1
const std::string channelOpenMethod("\x00\x14\x00\x0A", 4);
const std::string channelOpenOk("\x01\x00\x01\x00\x00\x00\x08\x00\x14\x00\x0B\x00\x00\x00\x00\xCE", 16);
// confirm.select (class 85, method 10) and its reply for channel 1
const std::string confirmSelectMethod("\x00\x55\x00\x0A", 4);
const std::string confirmSelectOk("\x01\x00\x01\x00\x00\x00\x04\x00\x55\x00\x0B\xCE", 12);
// a frame of type 5, which no peer may send
const std::string unknownFrame("\x05\x00\x00\x00\x00\x00\x00\xCE", 8);
// basic.publish (class 60, method 40)
const std::string basicPublishMethod("\x00\x3C\x00\x28", 4);
// basic.consume (class 60, method 20)
const std::string basicConsumeMethod("\x00\x3C\x00\x14", 4);
// connection.close (class 10, method 50) and close-ok
const std::string connectionCloseMethod("\x00\x0A\x00\x32", 4);
const std::string connectionCloseOk("\x01\x00\x00\x00\x00\x00\x04\x00\x0A\x00\x33\xCE", 12);
constexpr size_t protocolHeaderSize = 8;

size_t occurrences(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Answers the protocol header with the handshake, once.
ScriptedPeer::Script handshake(uint16_t heartbeat = 0, uint32_t frameMax = 131072, std::string after = "")
{
    return [=, done = false](ScriptedPeer &peer) mutable {
        if (done || peer.received.size() < protocolHeaderSize) return;
        done = true;
        peer.write(ScriptedPeer::handshake(heartbeat, frameMax) + after);
    };
}

// The handshake, after which the broker hangs up as soon as the client answers it.
ScriptedPeer::Script hangingUpAfterHandshake()
{
    return [inner = handshake()](ScriptedPeer &p) mutable {
        inner(p);
        if (p.received.size() > protocolHeaderSize) p.drop();
    };
}

// The handshake and the channel's open-ok, after which the broker stops
// reading: what the client sends piles up.
ScriptedPeer::Script stallingAfterChannelOpen()
{
    return [inner = handshake(), opened = false](ScriptedPeer &peer) mutable {
        inner(peer);
        if (opened || peer.received.find(channelOpenMethod) == std::string::npos) return;
        opened = true;
        peer.write(channelOpenOk);
        peer.pause();
    };
}

// The frames of a basic.publish of each body to "q" on channel 1, bodies
// split at the payload limit.
std::string publications(const std::vector<std::string> &bodies, uint32_t maxPayload)
{
    std::string expected;
    for (const std::string &body : bodies) {
        Envelope envelope(body.data(), body.size());
        expected += ::Test::bytes(BasicPublishFrame(1, "", "q"), BasicHeaderFrame(1, envelope));
        for (size_t at = 0; at < body.size(); at += maxPayload) {
            auto size = static_cast<uint32_t>(std::min<size_t>(maxPayload, body.size() - at));
            expected += ::Test::bytes(BodyFrame(1, body.data() + at, size));
        }
    }
    return expected;
}

// The handshake and the channel's open-ok; the broker vanishes once the
// expected bytes arrived after the handshake.
ScriptedPeer::Script droppingOnceReceived(const std::string &expected)
{
    return [expected, inner = handshake(), opened = false](ScriptedPeer &p) mutable {
        inner(p);
        if (!opened && p.received.find(channelOpenMethod) != std::string::npos) {
            opened = true;
            p.write(channelOpenOk);
        }
        size_t at = p.received.find(expected.substr(0, 16));
        if (at != std::string::npos && p.received.size() >= at + expected.size()) p.drop();
    };
}

const std::vector<std::string> lostAfterReady{"attached", "connected", "negotiate 0", "ready", "error: connection lost",
                                              "lost",     "detached"};

}

TEST(TcpTransport, BrokerVanishingDuringAPublishBurstIsReportedOnce)
{
    Loop loop;
    ScriptedPeer peer(loop);
    RecordingHandler handler(loop);
    TcpConnection connection(&handler, Address(peer.address()));
    std::unique_ptr<TcpChannel> channel;
    std::vector<std::string> channelErrors;
    peer.script = [inner = handshake(), opened = false](ScriptedPeer &peer) mutable {
        inner(peer);
        if (!opened && peer.received.find(channelOpenMethod) != std::string::npos) {
            opened = true;
            peer.write(channelOpenOk);
        }
        // the broker goes away once the client is writing in earnest
        if (peer.received.size() > 100000) peer.drop();
    };
    handler.hook = [&](TcpConnection *, const std::string &event) {
        if (event != "ready") return;
        channel = std::make_unique<TcpChannel>(&connection);
        channel->onError([&](const char *message) { channelErrors.push_back(message); });
        std::string body(1000, 'x');
        Envelope envelope(body.data(), body.size());
        for (int i = 0; i < 1000; ++i) channel->publish("", "q", envelope);
    };

    EXPECT_TRUE(loop.run());
    EXPECT_EQ(handler.events, lostAfterReady);
    EXPECT_EQ(channelErrors, std::vector<std::string>{"connection lost"});
    EXPECT_EQ(handler.wrappers(), 0u);
    EXPECT_TRUE(connection.closed());
    EXPECT_EQ(connection.fileno(), -1);
}

TEST(TcpTransport, PublicationsOutsideTheReceivePathReachASlowReaderWholeAndInOrder)
{
    constexpr uint32_t frameMax = 131072;
    constexpr uint32_t maxPayload = frameMax - 8;
    constexpr size_t gathered = 64 * 1024;
    // small bodies, bodies at the gathering bound, and one far larger than
    // loopback's socket buffers, so that what follows it waits in the client
    std::vector<std::string> bodies;
    for (size_t i = 0; i < 1000; ++i) {
        size_t size = (i * 37) % 600;
        if (i == 100) size = gathered;
        if (i == 200) size = gathered + 1;
        if (i == 300) size = 16 * 1024 * 1024;
        if (i == 500) size = 0;
        std::string body(size, '\0');
        for (size_t at = 0; at < size; ++at) body[at] = static_cast<char>(at * 13 + i);
        bodies.push_back(std::move(body));
    }
    const std::string expected = publications(bodies, maxPayload);
    const std::string first = expected.substr(0, 16);

    Loop loop;
    ScriptedPeer peer(loop);
    RecordingHandler handler(loop);
    auto connection = std::make_unique<TcpConnection>(&handler, Address(peer.address()));
    std::unique_ptr<TcpChannel> channel;
    size_t queuedAfterPublishing = 0;
    peer.script = [&, inner = stallingAfterChannelOpen()](ScriptedPeer &p) mutable {
        inner(p);
        size_t at = p.received.find(first);
        if (at != std::string::npos && p.received.size() >= at + expected.size()) p.drop();
    };
    std::unique_ptr<Later> publish, resume;
    handler.hook = [&](TcpConnection *c, const std::string &event) {
        if (event != "ready") return;
        channel = std::make_unique<TcpChannel>(c);
        channel->onReady([&] {
            // from a timer: outside the loop's read of the connection
            publish = std::make_unique<Later>(loop, 0, [&] {
                for (const std::string &body : bodies)
                    EXPECT_TRUE(channel->publish("", "q", Envelope(body.data(), body.size())));
                queuedAfterPublishing = connection->queued();
                resume = std::make_unique<Later>(loop, 0.05, [&] { peer.resume(); });
            });
        });
    };

    EXPECT_TRUE(loop.run());
    EXPECT_GT(queuedAfterPublishing, 0u);
    size_t at = peer.received.find(first);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(peer.received.size() - at, expected.size());
    EXPECT_TRUE(peer.received.compare(at, std::string::npos, expected) == 0) << "the bytes differ";
}

TEST(TcpTransport, SocketIsReadWhileAPublicationStillWaitsToBeWritten)
{
    // far more than loopback's socket buffers hold: most of it waits in the
    // client while the broker, which drains it slowly, writes to the client.
    // A broker gives up a client that does not read it for its send timeout.
    const std::string body(32 * 1024 * 1024, 'b');
    Loop loop;
    ScriptedPeer peer(loop);
    RecordingHandler handler(loop);
    auto connection = std::make_unique<TcpConnection>(&handler, Address(peer.address()));
    std::unique_ptr<TcpChannel> channel;
    std::unique_ptr<Later> publish;
    size_t queued = 0, heard = 0;
    peer.script = stallingAfterChannelOpen();
    handler.hook = [&](TcpConnection *c, const std::string &event) {
        if (event != "ready") return;
        channel = std::make_unique<TcpChannel>(c);
        channel->onReady([&] {
            publish = std::make_unique<Later>(loop, 0, [&] {
                EXPECT_TRUE(channel->publish("", "q", Envelope(body.data(), body.size())));
                peer.write(heartbeatFrame);
                // the socket is both readable and writable as the broker
                // takes a little: the event the loop reports then
                connection->process(connection->fileno(), readable | writable);
                queued = connection->queued();
                heard = handler.count("heartbeat");
                connection->close(true);
            });
        });
    };

    EXPECT_TRUE(loop.run());
    EXPECT_GT(queued, 0u);
    EXPECT_EQ(heard, 1u);
}

TEST(TcpTransport, PublicationThatMemoryCannotHoldIsRefusedWholeAndTheNextGoesOut)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers end the program on an allocation they cannot serve";
#endif
    // a body that cannot be queued: its pages are never touched, and no
    // machine has the memory to hold a copy of it
    constexpr size_t hugeSize = size_t(1) << 44;
    Support::UntouchedMemory huge(hugeSize);
    ASSERT_NE(huge.data(), nullptr);
    const std::string body(100000, 's');
    const std::string expected = publications({body}, 131072 - 8);

    Loop loop;
    ScriptedPeer peer(loop);
    RecordingHandler handler(loop);
    auto connection = std::make_unique<TcpConnection>(&handler, Address(peer.address()));
    std::unique_ptr<TcpChannel> channel;
    std::unique_ptr<Later> publish;
    bool refused = false, accepted = false;
    peer.script = [&, inner = stallingAfterChannelOpen()](ScriptedPeer &p) mutable {
        inner(p);
        size_t at = p.received.find(expected.substr(0, 16));
        if (at != std::string::npos && p.received.size() >= at + expected.size()) p.drop();
    };
    handler.hook = [&](TcpConnection *c, const std::string &event) {
        if (event != "ready") return;
        channel = std::make_unique<TcpChannel>(c);
        channel->onReady([&] {
            publish = std::make_unique<Later>(loop, 0, [&] {
                refused = !channel->publish("", "q", Envelope(huge.data(), hugeSize));
                accepted = channel->publish("", "q", Envelope(body.data(), body.size()));
                peer.resume();
            });
        });
    };

    EXPECT_TRUE(loop.run(60));
    EXPECT_TRUE(refused);
    EXPECT_TRUE(accepted);
    // nothing of the refused one went out: the stream holds whole frames only
    size_t at = peer.received.find(basicPublishMethod);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(occurrences(peer.received, basicPublishMethod), 1u);
    EXPECT_EQ(peer.received.substr(peer.received.size() - expected.size()), expected);
    EXPECT_EQ(peer.received.find(std::string(64, '\0')), std::string::npos);
}

TEST(TcpTransport, HeartbeatsAreSentAndASilentBrokerIsGivenUp)
{
    Loop loop;
    ScriptedPeer peer(loop);
    peer.script = handshake(1);
    RecordingHandler handler(loop);
    TcpConnection connection(&handler, Address(peer.address()));

    EXPECT_TRUE(loop.run());
    // interval 1: a heartbeat every second, given up 1.5 s after the last read
    EXPECT_GE(loop.elapsed(), 1.4);
    EXPECT_LT(loop.elapsed(), 3.0);
    EXPECT_GE(occurrences(peer.received, heartbeatFrame), 1u);
    // the broker went silent, not the client: the text says so
    EXPECT_EQ(handler.events, (std::vector<std::string>{"attached", "connected", "negotiate 1", "ready",
                                                        "error: connection lost: no data from the broker for 1.5 s",
                                                        "lost", "detached"}));
}

TEST(TcpTransport, HeartbeatWaitingUnreadAfterALongHoldKeepsTheConnection)
{
    Loop loop;
    ScriptedPeer peer(loop);
    RecordingHandler handler(loop);
    TcpConnection connection(&handler, Address(peer.address()));
    // once ready, the loop is held past the deadline of 1.5 s while the
    // broker's heartbeat waits in the socket; afterwards the broker answers
    // the client's heartbeat, and the client closes when it hears that
    std::unique_ptr<Later> hold;
    size_t answered = 0;
    bool held = false;
    handler.hook = [&](TcpConnection *c, const std::string &event) {
        if (event == "ready") {
            hold = std::make_unique<Later>(loop, 0.1, [&] {
                peer.write(heartbeatFrame);
                std::this_thread::sleep_for(std::chrono::milliseconds(2500));
                held = true;
            });
        }
        if (event == "heartbeat" && held && handler.count("heartbeat") == 2) c->close(true);
    };
    peer.script = [inner = handshake(1), &answered](ScriptedPeer &p) mutable {
        inner(p);
        size_t sent = occurrences(p.received, heartbeatFrame);
        for (; answered < sent; ++answered) p.write(heartbeatFrame);
    };

    EXPECT_TRUE(loop.run());
    EXPECT_TRUE(held);
    EXPECT_EQ(handler.events,
              (std::vector<std::string>{"attached", "connected", "negotiate 1", "ready", "heartbeat", "heartbeat",
                                        "error: connection prematurely closed by client", "lost", "detached"}));
}

TEST(TcpTransport, BrokerHeartbeatsKeepTheConnectionAlive)
{
    Loop loop;
    ScriptedPeer peer(loop);
    peer.script = handshake(1);
    RecordingHandler handler(loop);
    TcpConnection connection(&handler, Address(peer.address()));
    // the broker answers each heartbeat, so it never falls silent; the
    // client closes after the third one it heard
    int heard = 0;
    size_t answered = 0;
    peer.script = [inner = handshake(1), &answered](ScriptedPeer &p) mutable {
        inner(p);
        size_t sent = occurrences(p.received, heartbeatFrame);
        for (; answered < sent; ++answered) p.write(heartbeatFrame);
    };
    handler.hook = [&](TcpConnection *c, const std::string &event) {
        if (event == "heartbeat" && ++heard == 3) c->close(true);
    };

    EXPECT_TRUE(loop.run());
    EXPECT_GE(loop.elapsed(), 2.5);
    EXPECT_EQ(handler.count("heartbeat"), 3u);
    EXPECT_EQ(handler.count("lost"), 1u);
    EXPECT_EQ(handler.count("detached"), 1u);
}

TEST(TcpTransport, BrokerThatNeverAnswersIsGivenUpAtTheReadinessLimit)
{
    Loop loop;
    ScriptedPeer peer(loop);
    RecordingHandler handler(loop, 0.5);
    // the limit counts from the connection's start, not from the loop's run
    auto began = std::chrono::steady_clock::now();
    TcpConnection connection(&handler, Address(peer.address()));

    EXPECT_TRUE(loop.run());
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took.count(), 0.45);
    EXPECT_LT(took.count(), 5.0);
    EXPECT_EQ(handler.events,
              (std::vector<std::string>{"attached", "connected", "error: connection prematurely closed by client",
                                        "lost", "detached"}));
}

TEST(TcpTransport, BrokerThatFailsTheHandshakeAndStaysIsGivenUpAtTheReadinessLimit)
{
    Loop loop;
    ScriptedPeer peer(loop);
    peer.holdOpen = true;
    // a frame of an unknown type instead of connection.start; the socket stays open
    peer.script = [done = false](ScriptedPeer &p) mutable {
        if (done || p.received.size() < protocolHeaderSize) return;
        done = true;
        p.write(unknownFrame);
    };
    RecordingHandler handler(loop, 0.5);
    TcpConnection connection(&handler, Address(peer.address()));

    EXPECT_TRUE(loop.run(5)) << "the connection was never given up";
    EXPECT_EQ(handler.events, (std::vector<std::string>{"attached", "connected", "error: unrecognized frame type 5",
                                                        "lost", "detached"}));
    EXPECT_EQ(handler.wrappers(), 0u);
}

TEST(TcpTransport, FrameLargerThanTheFirstBufferWithoutAFrameLimit)
{
    // frame-max 0: the broker sets no limit, and the buffer grows to the frame
    const size_t payload = 200000;
    Loop loop;
    ScriptedPeer peer(loop);
    peer.script = handshake(
        0, 0, ScriptedPeer::heartbeatHeader(payload) + std::string(payload, 'p') + static_cast<char>(frameEnd));
    RecordingHandler handler(loop);
    TcpConnection connection(&handler, Address(peer.address()));
    handler.hook = [&](TcpConnection *c, const std::string &event) {
        if (event == "heartbeat") c->close();
    };
    peer.script = [inner = peer.script](ScriptedPeer &p) mutable {
        inner(p);
        // answer connection.close with close-ok, then hang up
        if (p.received.find(std::string("\x00\x0A\x00\x32", 4)) == std::string::npos) return;
        p.write(std::string("\x01\x00\x00\x00\x00\x00\x04\x00\x0A\x00\x33\xCE", 12));
        p.drop();
    };

    EXPECT_TRUE(loop.run());
    EXPECT_EQ(handler.events, (std::vector<std::string>{"attached", "connected", "negotiate 0", "ready", "heartbeat",
                                                        "closed", "lost", "detached"}));
}

TEST(TcpTransport, FrameBeyondTheBufferBoundIsRefused)
{
    Loop loop;
    ScriptedPeer peer(loop);
    const uint32_t huge = 0x7FFFFFF0;
    peer.script = handshake(0, 0, ScriptedPeer::heartbeatHeader(huge) + std::string(1000, 'p'));
    RecordingHandler handler(loop);
    TcpConnection connection(&handler, Address(peer.address()));

    EXPECT_TRUE(loop.run());
    EXPECT_EQ(handler.events, (std::vector<std::string>{"attached", "connected", "negotiate 0", "ready",
                                                        "error: frame size exceeded", "lost", "detached"}));
}

TEST(TcpTransport, ConnectionDestroyedInsideItsCallbacks)
{
    struct Case
    {
        std::string event;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"connected", {"attached", "connected", "detached"}},
        {"ready", {"attached", "connected", "negotiate 0", "ready", "detached"}},
        {"error: connection lost",
         {"attached", "connected", "negotiate 0", "ready", "error: connection lost", "detached"}},
        {"lost", {"attached", "connected", "negotiate 0", "ready", "error: connection lost", "lost", "detached"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.event);
        Loop loop;
        ScriptedPeer peer(loop);
        peer.script = hangingUpAfterHandshake();
        RecordingHandler handler(loop, 1);
        auto connection = std::make_unique<TcpConnection>(&handler, Address(peer.address()));
        handler.hook = [&](TcpConnection *, const std::string &event) {
            if (event == c.event) connection.reset();
        };
        EXPECT_TRUE(loop.run());
        EXPECT_EQ(handler.events, c.expected);
        EXPECT_EQ(handler.wrappers(), 0u);
    }
}

TEST(TcpTransport, ProcessCalledFromADeliveryCallbackLeavesTheOuterCallWhole)
{
    // The broker delivers one message and hangs up. The message callback
    // waits until the hang-up is in the socket and then calls process again:
    // the outer call still holds the frames it hands over, so the nested one
    // must neither read behind them nor replace the state they run in.
    const std::string delivery =
        ::Test::bytes(BasicConsumeOKFrame(1, "ctag"), BasicDeliverFrame(1, "ctag", 1, false, "", "q"),
                      BasicHeaderFrame(1, MetaData(), 4), BodyFrame(1, "body", 4));
    Loop loop;
    ScriptedPeer peer(loop);
    peer.script = [inner = handshake(), opened = false, delivered = false, &delivery](ScriptedPeer &p) mutable {
        inner(p);
        if (!opened && p.received.find(channelOpenMethod) != std::string::npos) {
            opened = true;
            p.write(channelOpenOk);
        }
        if (delivered || p.received.find(basicConsumeMethod) == std::string::npos) return;
        delivered = true;
        p.write(delivery);
        p.drop();
    };
    RecordingHandler handler(loop);
    auto connection = std::make_unique<TcpConnection>(&handler, Address(peer.address()));
    std::unique_ptr<TcpChannel> channel;
    handler.hook = [&](TcpConnection *c, const std::string &event) {
        if (event != "ready") return;
        channel = std::make_unique<TcpChannel>(c);
        channel->consume("q", "ctag").onReceived([&, c](const Message &message, uint64_t, bool) {
            handler.events.push_back("received " + std::string(message.body(), message.bodySize()));
            pollfd hangUp{c->fileno(), POLLRDHUP, 0};
            EXPECT_EQ(::poll(&hangUp, 1, 10000), 1);
            c->process(c->fileno(), readable | writable);
            handler.events.push_back("nested returned");
        });
    };

    EXPECT_TRUE(loop.run());
    EXPECT_EQ(handler.events,
              (std::vector<std::string>{"attached", "connected", "negotiate 0", "ready", "received body",
                                        "nested returned", "error: connection lost", "lost", "detached"}));
}

TEST(TcpTransport, HandlerRunningOutOfMemoryEndsTheConnectionReportedNotTheProgram)
{
    // each callback of the handler in turn throws std::bad_alloc, with the
    // broker hanging up right after the handshake
    struct Case
    {
        std::string event;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"ready", {"attached", "connected", "negotiate 0", "ready", "error: out of memory", "lost", "detached"}},
        {"error: connection lost",
         {"attached", "connected", "negotiate 0", "ready", "error: connection lost", "lost", "detached"}},
        {"lost", {"attached", "connected", "negotiate 0", "ready", "error: connection lost", "lost", "detached"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.event);
        Loop loop;
        ScriptedPeer peer(loop);
        peer.script = hangingUpAfterHandshake();
        RecordingHandler handler(loop, 1);
        TcpConnection connection(&handler, Address(peer.address()));
        handler.hook = [&](TcpConnection *, const std::string &event) {
            if (event == c.event) throw std::bad_alloc();
        };
        EXPECT_TRUE(loop.run());
        EXPECT_EQ(handler.events, c.expected);
        EXPECT_TRUE(connection.closed());
        EXPECT_EQ(handler.wrappers(), 0u);
    }
}

TEST(TcpTransport, WantOfMemoryWhenTheTimerEndsAConnectionEndsItReportedNotTheProgram)
{
    // The loop's timer gives a connection up (a silent broker, the readiness
    // limit) while a callback it runs throws std::bad_alloc: a handler's or
    // a channel's. Nothing above the timer catches; the connection ends
    // reported, once, and the loop runs on.
    const std::string silence = "error: connection lost: no data from the broker for 1.5 s";
    const std::string premature = "error: connection prematurely closed by client";
    const std::vector<std::string> silent{"attached", "connected", "negotiate 1", "ready", silence, "lost", "detached"};
    struct Case
    {
        const char *name;
        uint16_t heartbeat;
        // the handler's event that throws; empty: the channel's error callback throws
        std::string event;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"silence, the handler's error", 1, silence, silent},
        {"silence, the channel's error", 1, "", silent},
        {"readiness limit, the handler's error",
         0,
         premature,
         {"attached", "connected", premature, "lost", "detached"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Loop loop;
        ScriptedPeer peer(loop);
        // with a heartbeat the broker answers the handshake and the channel's open, then falls silent;
        // without one it never answers
        if (c.heartbeat != 0)
            peer.script = [inner = handshake(c.heartbeat), opened = false](ScriptedPeer &p) mutable {
                inner(p);
                if (opened || p.received.find(channelOpenMethod) == std::string::npos) return;
                opened = true;
                p.write(channelOpenOk);
            };
        RecordingHandler handler(loop, 0.5);
        TcpConnection connection(&handler, Address(peer.address()));
        TcpChannel channel(&connection);
        std::vector<std::string> channelErrors;
        channel.onError([&](const char *message) {
            channelErrors.emplace_back(message);
            if (c.event.empty()) throw std::bad_alloc();
        });
        handler.hook = [&](TcpConnection *, const std::string &event) {
            if (event == c.event) throw std::bad_alloc();
        };
        EXPECT_TRUE(loop.run(10));
        EXPECT_EQ(handler.events, c.expected);
        EXPECT_EQ(channelErrors.size(), 1u);
        EXPECT_TRUE(connection.closed());
        EXPECT_EQ(handler.wrappers(), 0u);
    }
}

TEST(TcpTransport, ImmediateCloseDuringTheLookupReportsOnce)
{
    Loop loop;
    ScriptedPeer peer(loop);
    RecordingHandler handler(loop);
    TcpConnection connection(&handler, Address(peer.address()));
    // the resolver thread's socket is not read before the thread is joined
    EXPECT_EQ(connection.fileno(), -1);
    EXPECT_TRUE(connection.close(true));
    EXPECT_TRUE(connection.closed());
    EXPECT_TRUE(loop.run());
    EXPECT_EQ(handler.events, (std::vector<std::string>{"attached", "error: connection prematurely closed by client",
                                                        "lost", "detached"}));
    EXPECT_EQ(handler.wrappers(), 0u);
}

TEST(TcpTransport, DataSentBeforeTheConnectArrivesInOrder)
{
    Loop loop;
    ScriptedPeer peer(loop);
    RecordingHandler handler(loop);
    TcpConnection connection(&handler, Address(peer.address()));
    // opened before the socket exists: its channel.open waits behind the header
    TcpChannel channel(&connection);
    peer.script = [inner = handshake()](ScriptedPeer &p) mutable {
        inner(p);
        if (p.received.find(channelOpenMethod) != std::string::npos) p.drop();
    };
    EXPECT_TRUE(loop.run());
    EXPECT_EQ(handler.events, lostAfterReady);
    ASSERT_GE(peer.received.size(), protocolHeaderSize);
    EXPECT_EQ(peer.received.substr(0, protocolHeaderSize), std::string("AMQP\x00\x00\x09\x01", 8));
    // start-ok, tune-ok, open, then the channel.open that waited
    size_t open = peer.received.find(std::string("\x00\x0A\x00\x28", 4));
    size_t channelOpen = peer.received.find(channelOpenMethod);
    EXPECT_NE(open, std::string::npos);
    EXPECT_NE(channelOpen, std::string::npos);
    EXPECT_LT(open, channelOpen);
}

TEST(TcpTransport, PublicationOutstandingAtTheCloseOkIsLost)
{
    Loop loop;
    ScriptedPeer peer(loop);
    RecordingHandler handler(loop);
    TcpConnection connection(&handler, Address(peer.address()));
    TcpChannel channel(&connection);
    Reliable<Tagger> publisher(channel);
    std::vector<std::string> outcome;
    // the broker opens the channel and confirm mode, never confirms the
    // publication, sends a heartbeat once it has it, and answers the
    // client's connection.close with close-ok
    peer.script = [inner = handshake(), step = 0](ScriptedPeer &p) mutable {
        inner(p);
        const std::pair<const std::string *, std::string> answers[] = {
            {&channelOpenMethod, channelOpenOk},
            {&confirmSelectMethod, confirmSelectOk},
            {&basicPublishMethod, heartbeatFrame},
            {&connectionCloseMethod, connectionCloseOk},
        };
        while (step < 4 && p.received.find(*answers[step].first) != std::string::npos) p.write(answers[step++].second);
    };
    handler.hook = [&](TcpConnection *, const std::string &event) {
        if (event == "ready") {
            publisher.publish("", "q", Envelope("x", 1))
                .onAck([&] { outcome.push_back("ack"); })
                .onLost([&] { outcome.push_back("lost"); })
                .onError([&](const char *message) { outcome.push_back(message); });
        }
        if (event == "heartbeat") connection.close();
    };
    EXPECT_TRUE(loop.run());
    EXPECT_EQ(outcome, (std::vector<std::string>{"lost", "connection closed"}));
    EXPECT_EQ(handler.count("closed"), 1u);
    EXPECT_EQ(handler.count("detached"), 1u);
}

TEST(LibEvHandler, StopRequestForAnUnknownConnectionCreatesNoWrapper)
{
    Loop loop;
    RecordingHandler handler(loop);
    handler.monitor(reinterpret_cast<TcpConnection *>(&handler), 0, 0);
    EXPECT_EQ(handler.wrappers(), 0u);
}

TEST(TcpTransport, BacklogAboveTheHighWaterMarkCongestsUntilDrainedToHalf)
{
    constexpr size_t mark = 256 * 1024;
    // far more than loopback's socket buffers hold, so it never comes to it
    constexpr size_t limit = 256 * 1024 * 1024;
    Loop loop;
    ScriptedPeer peer(loop);
    RecordingHandler handler(loop);
    auto connection = std::make_unique<TcpConnection>(&handler, Address(peer.address()));
    connection->setHighWater(mark);
    std::unique_ptr<TcpChannel> channel;
    peer.script = stallingAfterChannelOpen();
    std::string body(64 * 1024, 'x');
    size_t published = 0, queuedWhenCongested = 0, queuedWhenDrained = 0;
    bool congestedWhenDrained = true;
    std::unique_ptr<Later> publish;
    handler.hook = [&](TcpConnection *c, const std::string &event) {
        if (event == "ready") {
            channel = std::make_unique<TcpChannel>(c);
            // outside the loop's read of the connection, so that every
            // publication meets the socket at once
            channel->onReady([&] {
                publish = std::make_unique<Later>(loop, 0, [&] {
                    while (!connection->congested() && published < limit && channel->usable()) {
                        if (!channel->publish("", "q", Envelope(body.data(), body.size()))) break;
                        published += body.size();
                    }
                    queuedWhenCongested = connection->queued();
                    peer.resume();
                });
            });
        }
        if (event != "drained") return;
        queuedWhenDrained = c->queued();
        congestedWhenDrained = c->congested();
        // destroyed from inside its own callback
        channel.reset();
        connection.reset();
    };

    EXPECT_TRUE(loop.run());
    EXPECT_LT(published, limit);
    EXPECT_GT(queuedWhenCongested, mark);
    EXPECT_EQ(handler.count("drained"), 1u);
    EXPECT_LE(queuedWhenDrained, mark / 2);
    EXPECT_FALSE(congestedWhenDrained);
    EXPECT_EQ(connection, nullptr);
}

TEST(TcpTransport, WithoutAHighWaterMarkNoBacklogCongests)
{
    Loop loop;
    ScriptedPeer peer(loop);
    RecordingHandler handler(loop);
    TcpConnection connection(&handler, Address(peer.address()));
    std::unique_ptr<TcpChannel> channel;
    peer.script = stallingAfterChannelOpen();
    std::string body(64 * 1024, 'x');
    bool congested = false;
    size_t queued = 0;
    handler.hook = [&](TcpConnection *c, const std::string &event) {
        if (event != "ready") return;
        channel = std::make_unique<TcpChannel>(c);
        channel->onReady([&] {
            for (int i = 0; i < 64; ++i) channel->publish("", "q", Envelope(body.data(), body.size()));
            congested = connection.congested();
            queued = connection.queued();
            connection.close(true);
        });
    };

    EXPECT_TRUE(loop.run());
    EXPECT_GT(queued, 0u);
    EXPECT_FALSE(congested);
    EXPECT_EQ(handler.count("drained"), 0u);
}

// What is sent outside the connection's own events waits for the end of the
// loop's turn and then goes out whole and in order, in one write; bytes still
// waiting when the connection is destroyed before that get their one try.
TEST(TcpTransport, SendsOutsideTheReceivePathAreWrittenAtTheEndOfTheLoopsTurn)
{
    struct Case
    {
        const char *name;
        bool destroyAfterPublishing;
    };
    const Case cases[] = {{"flushed before the loop waits", false}, {"written by the destroyed connection", true}};
    for (const Case &current : cases) {
        SCOPED_TRACE(current.name);
        std::vector<std::string> bodies;
        for (int i = 0; i < 100; ++i) bodies.push_back("message " + std::to_string(i));
        const std::string expected = publications(bodies, 131072 - 8);
        const std::string first = expected.substr(0, 16);

        Loop loop;
        ScriptedPeer peer(loop);
        RecordingHandler handler(loop);
        auto connection = std::make_unique<TcpConnection>(&handler, Address(peer.address()));
        std::unique_ptr<TcpChannel> channel;
        size_t queuedAfterPublishing = 0;
        peer.script = droppingOnceReceived(expected);
        std::unique_ptr<Later> publish;
        handler.hook = [&](TcpConnection *c, const std::string &event) {
            if (event != "ready") return;
            channel = std::make_unique<TcpChannel>(c);
            channel->onReady([&] {
                publish = std::make_unique<Later>(loop, 0, [&] {
                    for (const std::string &body : bodies)
                        EXPECT_TRUE(channel->publish("", "q", Envelope(body.data(), body.size())));
                    queuedAfterPublishing = connection->queued();
                    if (!current.destroyAfterPublishing) return;
                    channel.reset();
                    connection.reset();
                });
            });
        };

        EXPECT_TRUE(loop.run());
        EXPECT_EQ(queuedAfterPublishing, expected.size());
        size_t at = peer.received.find(first);
        ASSERT_NE(at, std::string::npos);
        EXPECT_TRUE(peer.received.compare(at, expected.size(), expected) == 0) << "the bytes differ";
    }
}

// Outside the loop's run nothing says when the loop turns next (the caller
// may send and then block): what is sent there is written at once.
TEST(TcpTransport, SendsOutsideTheLoopsRunAreWrittenAtOnce)
{
    std::vector<std::string> bodies;
    for (int i = 0; i < 100; ++i) bodies.push_back("message " + std::to_string(i));
    const std::string expected = publications(bodies, 131072 - 8);
    const std::string first = expected.substr(0, 16);

    Loop loop;
    ScriptedPeer peer(loop);
    RecordingHandler handler(loop);
    TcpConnection connection(&handler, Address(peer.address()));
    std::unique_ptr<TcpChannel> channel;
    peer.script = droppingOnceReceived(expected);
    handler.hook = [&](TcpConnection *c, const std::string &event) {
        if (event != "ready") return;
        channel = std::make_unique<TcpChannel>(c);
        channel->onReady([&] { ev_break(loop.get(), EVBREAK_ALL); });
    };
    loop.run();
    ASSERT_TRUE(channel && channel->usable());

    for (const std::string &body : bodies) EXPECT_TRUE(channel->publish("", "q", Envelope(body.data(), body.size())));
    EXPECT_EQ(connection.queued(), 0u);
    EXPECT_TRUE(loop.run());
    size_t at = peer.received.find(first);
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(peer.received.compare(at, expected.size(), expected) == 0) << "the bytes differ";
}
