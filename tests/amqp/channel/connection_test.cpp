/*
 * Drives a Connection through a FakeBroker, which records the frames the connection writes and the
 * events it reports. The tests check the handshake replies, the holding of frames until open-ok,
 * frame-size bookkeeping while parsing, closing from either side, failure, channel id allocation,
 * and callbacks that destroy the connection in the middle of a parse. The fixture builds the
 * connection when the test object is made, so the constructor's output is already in the broker
 * when a test body starts. Tests call takeBytes or take to drop that earlier output before reading
 * what they check.
 */
#include "amqp/channel/connection.h"

#include <functional>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "../fake_broker.h"
#include "amqp/channel/channel.h"
#include "amqp/channel/deferred_consumer.h"
#include "amqp/fields/byte_buffer.h"
#include "amqp/frames/basic_consume_ok_frame.h"
#include "amqp/frames/basic_deliver_frame.h"
#include "amqp/frames/basic_header_frame.h"
#include "amqp/frames/body_frame.h"
#include "amqp/frames/channel_close_ok_frame.h"
#include "amqp/frames/channel_open_ok_frame.h"
#include "amqp/frames/connection_close_frame.h"
#include "amqp/frames/connection_close_ok_frame.h"
#include "amqp/frames/connection_open_ok_frame.h"
#include "amqp/frames/connection_start_frame.h"
#include "amqp/frames/connection_start_ok_frame.h"
#include "amqp/frames/connection_tune_frame.h"
#include "amqp/frames/heartbeat_frame.h"
#include "amqp/frames/queue_declare_ok_frame.h"

using namespace AMQP;
using Test::bytes;
using Test::FakeBroker;
using Test::hex;
using Names = std::vector<std::string>;

namespace {

struct ConnectionTest : ::testing::Test
{
    FakeBroker broker;
    // Constructed as a fixture member, so anything the constructor writes is in the broker before
    // the test body runs.
    std::unique_ptr<Connection> connection = std::make_unique<Connection>(&broker, Login("guest", "secret"), "/vh");

    // Returns how many bytes the connection consumed. The tests compare this with the sizes of
    // whole frames to see where parsing stopped.
    size_t feed(const std::string &data) { return FakeBroker::feed(*connection, data); }
    // Offers both PLAIN and AMQPLAIN, so the start-ok test can check which mechanism the client
    // picks.
    void start() { feed(bytes(ConnectionStartFrame(0, 9, Table(), "PLAIN AMQPLAIN", "en_US"))); }
};

}

TEST_F(ConnectionTest, ProtocolHeaderIsWrittenBeforeTheConstructorReturns)
{
    // Nothing has been fed yet, so these bytes can only come from the constructor.
    EXPECT_EQ(hex(broker.takeBytes()), "41 4D 51 50 00 00 09 01");
}

TEST_F(ConnectionTest, StartIsAnsweredWithPlainLoginAndClientProperties)
{
    // Set before start, so the start-ok built while start is parsed picks up this product value.
    broker.clientProperties["product"] = "mine";
    broker.takeBytes();
    start();
    auto frames = broker.take();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].name, "connection.start-ok");
    const std::string &arguments = frames[0].arguments;
    // the handler's product stays, the others are added
    EXPECT_NE(arguments.find("mine"), std::string::npos);
    // The library's own product string must be absent because the handler already supplied a
    // product.
    EXPECT_EQ(arguments.find("Zorvane AMQP library"), std::string::npos);
    for (const char *text : {"Copyright the Zorvane project", "Zorvane AMQP client", "capabilities",
                             "consumer_cancel_notify", "authentication_failure_close", "PLAIN", "en_US"})
        EXPECT_NE(arguments.find(text), std::string::npos) << text;
    // This is the PLAIN response form: an empty authorization identity, then the user and the
    // password, each after a NUL byte. That gives 1+5+1+6 = 13 bytes for guest and secret.
    EXPECT_NE(arguments.find(std::string("\0guest\0secret", 13)), std::string::npos);
    // no web address and no maker's name in what the client tells about itself
    EXPECT_EQ(arguments.find("http"), std::string::npos);
}

TEST_F(ConnectionTest, TuneOkEchoesTheBrokerAndCarriesTheNegotiatedInterval)
{
    // The handler asks for 15 seconds while the broker's tune offers 60. The tune-ok must carry
    // 15.
    broker.heartbeat = 15;
    start();
    broker.takeBytes();
    feed(bytes(ConnectionTuneFrame(2047, 131072, 60)));
    auto frames = broker.take();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].name, "connection.tune-ok");
    // The broker's values come back unchanged: 2047 is 07 FF and 131072 is 00 02 00 00. They are
    // followed by the handler's 15 as 00 0F.
    EXPECT_EQ(hex(frames[0].arguments), "07 FF 00 02 00 00 00 0F");
    EXPECT_EQ(frames[1].name, "connection.open");
    EXPECT_EQ(hex(frames[1].arguments), "03 2F 76 68 00 00");
    // The frame limit from tune now governs parsing, replacing the limit that holds before tune.
    EXPECT_EQ(connection->maxFrame(), 131072u);
}

TEST_F(ConnectionTest, FramesWaitForOpenOkAndKeepTheirOrder)
{
    // The channel is created before the handshake, so its channel.open has to wait.
    Channel channel(connection.get());
    start();
    feed(bytes(ConnectionTuneFrame(0, 4096, 0)));
    // The channel's open is not among these frames: nothing but handshake frames goes out before
    // open-ok.
    EXPECT_EQ(broker.takeNames(), (Names{"protocol", "connection.start-ok", "connection.tune-ok", "connection.open"}));
    // It returns true even though the heartbeat is only held back, not written yet.
    EXPECT_TRUE(connection->heartbeat());
    // A heartbeat sent from inside the ready callback shows that held frames go out ahead of
    // anything written during ready.
    broker.hook = [&](const std::string &event) {
        if (event == "ready") connection->heartbeat();
    };
    feed(bytes(ConnectionOpenOKFrame()));
    // The held channel.open and heartbeat keep their order, and the heartbeat sent from the ready
    // callback comes last.
    EXPECT_EQ(broker.takeNames(), (Names{"channel.open", "heartbeat", "heartbeat"}));
    EXPECT_EQ(broker.events, (Names{"ready"}));
}

TEST_F(ConnectionTest, ParseReportsWhatTheNextFrameNeeds)
{
    broker.handshake(*connection);
    std::string heartbeat = bytes(HeartbeatFrame());
    // Five of the heartbeat's eight bytes do not complete the 7-byte frame header, so nothing is
    // consumed and expected reports 7.
    EXPECT_EQ(feed(heartbeat.substr(0, 5)), 0u);
    EXPECT_EQ(connection->expected(), 7u);
    std::string tune = bytes(ConnectionTuneFrame(0, 0, 0));
    // The heartbeat is consumed whole. Nine bytes of the tune cover its header, so expected now
    // gives the full size of the tune frame.
    EXPECT_EQ(feed(heartbeat + tune.substr(0, 9)), heartbeat.size());
    EXPECT_EQ(connection->expected(), tune.size());
    EXPECT_EQ(broker.events, (Names{"ready", "heartbeat"}));
}

TEST_F(ConnectionTest, OversizedFrameBeforeTuneIsAProtocolError)
{
    Channel channel(connection.get());
    std::string errors;
    channel.onError([&](const char *message) { errors += message; });
    // a 5000-byte payload exceeds the 4096 limit that holds until tune
    std::string header("\x01\x00\x00\x00\x00\x13\x88", 7);
    // The frame is refused from its header alone, and nothing is consumed.
    EXPECT_EQ(feed(header), 0u);
    EXPECT_EQ(errors, "frame size exceeded");
    // The same message reaches the channel's onError and the handler's error event.
    EXPECT_EQ(broker.events, (Names{"error: frame size exceeded"}));
}

TEST_F(ConnectionTest, CloseWritesConnectionCloseAndRefusesLaterFrames)
{
    broker.handshake(*connection);
    broker.takeBytes();
    // The first close returns true and writes connection.close at once, because the handshake has
    // already completed.
    EXPECT_TRUE(connection->close());
    auto frames = broker.take();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].name, "connection.close");
    EXPECT_EQ(hex(frames[0].arguments), "00 00 08 73 68 75 74 64 6F 77 6E 00 00 00 00");
    // A second close, heartbeats and new channels are all refused while the close is under way.
    EXPECT_FALSE(connection->close());
    EXPECT_FALSE(connection->heartbeat());
    EXPECT_THROW(Channel{connection.get()}, std::runtime_error);
    feed(bytes(ConnectionCloseOKFrame()));
    EXPECT_EQ(broker.events, (Names{"ready", "closed"}));
    // After closed has been reported, the connection consumes no further input.
    EXPECT_EQ(feed(bytes(HeartbeatFrame())), 0u);
}

TEST_F(ConnectionTest, CloseDuringHandshakeWaitsForTheChannelToClose)
{
    auto channel = std::make_unique<Channel>(connection.get());
    // Closing before start does not stop the handshake. The close is only written once the open
    // channel has been closed.
    EXPECT_TRUE(connection->close());
    start();
    feed(bytes(ConnectionTuneFrame(0, 4096, 0), ConnectionOpenOKFrame()));
    EXPECT_EQ(broker.takeNames(),
              (Names{"protocol", "connection.start-ok", "connection.tune-ok", "connection.open", "channel.open"}));
    feed(bytes(ChannelOpenOKFrame(1)));
    // Channel 1 is closed as soon as its open is confirmed.
    EXPECT_EQ(broker.takeNames(), (Names{"channel.close"}));
    feed(bytes(ChannelCloseOKFrame(1)));
    // connection.close goes out only after the broker confirms the channel's close.
    EXPECT_EQ(broker.takeNames(), (Names{"connection.close"}));
}

TEST_F(ConnectionTest, BrokerCloseIsAnsweredAndFailsChannelsBeforeOnError)
{
    broker.handshake(*connection);
    Channel channel(connection.get());
    feed(bytes(ChannelOpenOKFrame(1)));
    channel.onError([&](const char *message) { broker.record(std::string("channel: ") + message); });
    broker.takeBytes();
    feed(bytes(ConnectionCloseFrame(320, "CONNECTION_FORCED", 0, 0)));
    EXPECT_EQ(broker.takeNames(), (Names{"connection.close-ok"}));
    // The channel's error is reported before the connection-level error event, and both carry the
    // broker's reply text.
    EXPECT_EQ(broker.events, (Names{"ready", "channel: CONNECTION_FORCED", "error: CONNECTION_FORCED"}));
}

TEST_F(ConnectionTest, BrokerCloseIsAnsweredWhileOwnCloseIsUnderWay)
{
    broker.handshake(*connection);
    connection->close();
    EXPECT_EQ(broker.takeNames().back(), "connection.close");
    feed(bytes(ConnectionCloseFrame(320, "CONNECTION_FORCED", 0, 0)));
    // A broker close is still answered with close-ok even though the client's own connection.close
    // is already outstanding.
    EXPECT_EQ(broker.takeNames(), (Names{"connection.close-ok"}));
    EXPECT_EQ(broker.events.back(), "error: CONNECTION_FORCED");
}

TEST_F(ConnectionTest, SecureFromTheBrokerEndsTheConnection)
{
    start();
    // connection.secure with an empty challenge
    feed(std::string("\x01\x00\x00\x00\x00\x00\x08\x00\x0A\x00\x14\x00\x00\x00\x00\xCE", 16));
    // Only connection.secure is refused here. The test does not rely on the payload being parsed.
    EXPECT_EQ(broker.events, (Names{"error: unimplemented frame type 1 class 10 method 20"}));
}

TEST_F(ConnectionTest, FailReportsToChannelsWithoutOnError)
{
    broker.handshake(*connection);
    Channel channel(connection.get());
    std::string errors;
    channel.onError([&](const char *message) { errors = message; });
    // fail returns true only on the first call, and it also makes close return false afterwards.
    EXPECT_TRUE(connection->fail("connection lost"));
    EXPECT_FALSE(connection->fail("again"));
    EXPECT_FALSE(connection->close());
    EXPECT_EQ(errors, "connection lost");
    // fail tells the channels but does not raise the handler's error event; only ready is
    // recorded.
    EXPECT_EQ(broker.events, (Names{"ready"}));
}

TEST_F(ConnectionTest, ChannelIdsRiseAndTheLimitHolds)
{
    // The second argument is the channel limit the broker announces, here 3.
    broker.handshake(*connection, 3);
    auto first = std::make_unique<Channel>(connection.get());
    Channel second(connection.get());
    Channel third(connection.get());
    EXPECT_EQ(first->id(), 1);
    EXPECT_EQ(third.id(), 3);
    try {
        Channel fourth(connection.get());
        FAIL() << "a fourth channel was opened";
    } catch (const std::runtime_error &error) {
        // The fourth channel is refused with the limit message, not a generic failure.
        EXPECT_STREQ(error.what(), "failed to open channel: max number of channels has been reached");
    }
    // the broker's channel.close-ok takes channel 1 out; its id is not reused at once
    first.reset();
    feed(bytes(ChannelCloseOKFrame(1)));
    Channel fifth(connection.get());
    // Ids 2 and 3 are still taken and 1 is not reused at once, so the next id is 4.
    EXPECT_EQ(fifth.id(), 4);
}

TEST_F(ConnectionTest, SearchForAFreeIdEndsWhenAllAreInUse)
{
    broker.handshake(*connection);
    std::vector<std::unique_ptr<Channel>> channels;
    // Without a limit from the broker, ids run from 1 up to 65535.
    for (int i = 0; i < 65535; ++i) channels.push_back(std::make_unique<Channel>(connection.get()));
    EXPECT_EQ(channels.back()->id(), 65535);
    // With every id taken, the search for a free one ends with an exception instead of wrapping
    // around.
    EXPECT_THROW(Channel{connection.get()}, std::runtime_error);
}

TEST_F(ConnectionTest, NotUsableConnectionRefusesChannels)
{
    connection->fail("gone");
    try {
        Channel channel(connection.get());
        FAIL();
    } catch (const std::runtime_error &error) {
        // Here the message reports the connection's state, unlike the limit message in the id
        // test.
        EXPECT_STREQ(error.what(), "failed to open channel: connection is not active");
    }
}

// In each case the connection is destroyed from inside a callback it raised. Each script carries
// one more frame after the destroying event, so parsing has to stop short of the end.
TEST_F(ConnectionTest, DestroyedFromItsOwnCallbacks)
{
    struct Case
    {
        const char *event;
        std::string script;
    };
    const Case cases[] = {
        {"ready", bytes(ConnectionOpenOKFrame(), HeartbeatFrame())},
        {"heartbeat", bytes(ConnectionOpenOKFrame(), HeartbeatFrame(), HeartbeatFrame())},
        {"error: CONNECTION_FORCED",
         bytes(ConnectionOpenOKFrame(), ConnectionCloseFrame(320, "CONNECTION_FORCED", 0, 0), HeartbeatFrame())},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.event);
        FakeBroker handler;
        auto owned = std::make_unique<Connection>(&handler, Login("guest", "guest"), "/");
        Channel channel(owned.get());
        FakeBroker::feed(*owned,
                         bytes(ConnectionStartFrame(0, 9, Table(), "PLAIN", "en_US"), ConnectionTuneFrame(0, 4096, 0)));
        std::string event = c.event;
        // Captures owned by reference, so resetting it destroys the connection in the middle of
        // parse.
        handler.hook = [&](const std::string &e) {
            if (e == event) owned.reset();
        };
        // the channel handle outlives the connection: it must stay harmless
        AMQP::ByteBuffer buffer(c.script.data(), c.script.size());
        // A raw pointer is kept because parse has to be called on the object that gets destroyed
        // while the call runs.
        Connection *raw = owned.get();
        size_t consumed = raw->parse(buffer);
        EXPECT_FALSE(owned);
        // The trailing frame stays unconsumed, which shows parsing stopped once the connection was
        // gone.
        EXPECT_LT(consumed, c.script.size());
        EXPECT_FALSE(channel.usable() && channel.declareQueue("q"));
    }
}

// Each script ends with an unknown frame type that would normally produce an error. Once a
// consumer callback has destroyed the connection, that error must never be reported.
TEST(ConnectionParse, ErrorAfterACallbackDestroyedTheConnectionIsNotReported)
{
    struct Case
    {
        const char *destroyIn;
        int call;
        std::string script;
    };
    const std::string unknownType("\x05\x00\x00\x00\x00\x00\x00\xCE", 8);
    const std::string deliver = bytes(BasicDeliverFrame(1, "ctag", 1, false, "", "q"));
    const std::string header = bytes(BasicHeaderFrame(1, MetaData(), 4));
    const Case cases[] = {
        {"size", 1, deliver + header + unknownType},
        {"data", 1, deliver + header + bytes(BodyFrame(1, "ab", 2)) + unknownType},
        {"begin", 1, deliver + unknownType},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.destroyIn);
        FakeBroker handler;
        auto owned = std::make_unique<Connection>(&handler, Login("guest", "guest"), "/");
        handler.handshake(*owned);
        Channel channel(owned.get());
        FakeBroker::feed(*owned, bytes(ChannelOpenOKFrame(1)));
        const std::string destroyIn = c.destroyIn;
        int calls = 0;
        auto destroy = [&](const std::string &where) {
            handler.record(where);
            // Only the chosen callback destroys the connection, on call number c.call. The other
            // callbacks just record their names.
            if (where == destroyIn && ++calls == c.call) owned.reset();
        };
        channel.consume("q", "ctag")
            .onBegin([&](const std::string &, const std::string &) { destroy("begin"); })
            .onSize([&](uint64_t) { destroy("size"); })
            .onData([&](const char *, size_t) { destroy("data"); })
            .onReceived([&](const Message &, uint64_t, bool) { destroy("received"); });
        FakeBroker::feed(*owned, bytes(BasicConsumeOKFrame(1, "ctag")));
        // Clears the handshake and consume events, so the check below sees only what this parse
        // caused.
        handler.events.clear();

        AMQP::ByteBuffer buffer(c.script.data(), c.script.size());
        Connection *raw = owned.get();
        raw->parse(buffer);
        EXPECT_FALSE(owned);
        // Each event is checked on its own, so any report containing error fails with that event
        // shown.
        for (const auto &event : handler.events) EXPECT_EQ(event.find("error"), std::string::npos) << event;
    }
}

TEST(ConnectionParse, FailedConnectionStopsParsingAndReportsOnce)
{
    struct Case
    {
        const char *name;
        std::string failure;
        const char *error;
    };
    const Case cases[] = {
        {"unknown frame type", std::string("\x05\x00\x00\x00\x00\x00\x00\xCE", 8), "error: unrecognized frame type 5"},
        {"broker close", bytes(ConnectionCloseFrame(320, "CONNECTION_FORCED", 0, 0)), "error: CONNECTION_FORCED"},
    };
    const std::string heartbeat = bytes(HeartbeatFrame());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeBroker broker;
        Connection connection(&broker, Login("guest", "guest"), "/");
        broker.handshake(connection);
        Channel channel(&connection);
        FakeBroker::feed(connection, bytes(ChannelOpenOKFrame(1)));
        broker.takeBytes();
        broker.events.clear();

        // the transport presents what was not consumed again, with each new heartbeat behind it
        std::string pending = c.failure + heartbeat;
        // Four reads, each appending a new heartbeat, check that a failed connection consumes
        // nothing more and reports nothing more.
        for (int read = 0; read < 4; ++read) {
            pending = pending.substr(FakeBroker::feed(connection, pending)) + heartbeat;
        }
        EXPECT_EQ(broker.events, (Names{c.error}));
        EXPECT_FALSE(connection.usable());
        EXPECT_FALSE(channel.usable());
        EXPECT_THROW(Channel{&connection}, std::runtime_error);
        EXPECT_FALSE(connection.close());
        // the broker's close is answered once, and nothing else goes out
        auto written = broker.takeNames();
        // The unknown-type frame is 8 bytes and the broker's close is longer, so size tells the
        // two cases apart.
        if (c.failure.size() > 8) EXPECT_EQ(written, (Names{"connection.close-ok"}));
        else EXPECT_TRUE(written.empty());
    }
}

TEST(ConnectionParse, EveryExceptionWhileParsingBecomesAnErrorReport)
{
    struct Case
    {
        const char *name;
        std::string vhost;
        std::function<void()> onReady;
        const char *error;
    };
    const Case cases[] = {
        // connection.open cannot carry it: the frame fails to build while tune is processed
        {"virtual host too long", std::string(256, 'v'), nullptr, "error: short string longer than 255 bytes"},
        {"handler throws", "/", [] { throw std::runtime_error("handler gave up"); }, "error: handler gave up"},
        {"handler throws a non-standard exception", "/", [] { throw 42; }, "error: unexpected failure while parsing"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeBroker broker;
        Connection connection(&broker, Login("guest", "guest"), c.vhost);
        broker.hook = [&](const std::string &event) {
            if (event == "ready" && c.onReady) c.onReady();
        };
        // Every failure surfaces as an error event; none escapes to the caller.
        EXPECT_NO_THROW(broker.handshake(connection));
        EXPECT_EQ(broker.events.back(), c.error);
        EXPECT_FALSE(connection.usable());
    }
}
