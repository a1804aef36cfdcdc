/*
 * Unit tests of Channel against FakeBroker, which collects the client's output as named frames and
 * feeds broker frames back in through FakeBroker::feed. OpenChannel supplies a connection past its
 * handshake with a 4096-byte frame limit and channel 1 open, with its output and events cleared.
 * The tests check the order in which frames leave the client: frames held back while a synchronous
 * request waits, publications split by frame size, and acknowledgements folded within one read.
 * They also check how flags map to frame bits, that every pending result and channel hears of a
 * failure exactly once and in order, that destruction from inside callbacks is handled, and what
 * the client does when memory runs out, forced by failing allocators or an address-space limit.
 */
#include "amqp/channel/channel.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <utility>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "../fake_broker.h"
#include "amqp/channel/connection.h"
#include "amqp/fields/byte_buffer.h"
#include "amqp/fields/envelope.h"
#include "amqp/frames/basic_ack_frame.h"
#include "amqp/frames/basic_cancel_frame.h"
#include "amqp/frames/basic_cancel_ok_frame.h"
#include "amqp/frames/basic_consume_ok_frame.h"
#include "amqp/frames/basic_deliver_frame.h"
#include "amqp/frames/basic_header_frame.h"
#include "amqp/frames/basic_publish_frame.h"
#include "amqp/frames/basic_recover_ok_frame.h"
#include "amqp/frames/body_frame.h"
#include "amqp/frames/channel_close_frame.h"
#include "amqp/frames/channel_close_ok_frame.h"
#include "amqp/frames/channel_open_ok_frame.h"
#include "amqp/frames/connection_close_frame.h"
#include "amqp/frames/connection_close_ok_frame.h"
#include "amqp/frames/exchange_declare_ok_frame.h"
#include "amqp/frames/queue_bind_ok_frame.h"
#include "amqp/frames/queue_declare_ok_frame.h"
#include "support/fixtures/failing_new.h"
#include "support/fixtures/untouched_memory.h"

using namespace AMQP;
using Test::bytes;
using Test::FakeBroker;
using Test::hex;
using Names = std::vector<std::string>;

namespace {

// The frame size agreed in the handshake; a frame costs 8 bytes beyond its payload, 7 of header
// and the end octet, so each body frame carries at most 4096 - 8 = 4088 bytes.
constexpr uint32_t frameMax = 4096;
constexpr uint32_t maxPayload = frameMax - 8;

// A connection past its handshake with channel 1 open, driven by a FakeBroker.
struct OpenChannel
{
    FakeBroker broker;
    std::unique_ptr<Connection> connection;
    std::unique_ptr<Channel> channel;
    // An alias of the broker's own event list, so that the broker's events, such as "closed", and
    // the test's records interleave in a single order.
    std::vector<std::string> &events = broker.events;

    OpenChannel()
    {
        connection = std::make_unique<Connection>(&broker, Login("guest", "guest"), "/");
        broker.handshake(*connection, 0, frameMax);
        channel = std::make_unique<Channel>(connection.get());
        // Channel 1's open-ok completes the channel; the bytes and events of the setup are then
        // dropped, so that each test sees only its own.
        feed(bytes(ChannelOpenOKFrame(1)));
        broker.takeBytes();
        events.clear();
    }

    size_t feed(const std::string &data) { return FakeBroker::feed(*connection, data); }
    void record(const std::string &event) { events.push_back(event); }
    // success and error of a result, recorded under a name
    template <typename Result> Result &track(Result &result, const std::string &name)
    {
        result.onSuccess([this, name] { record(name + " ok"); });
        result.onError([this, name](const char *message) { record(name + " error: " + message); });
        return result;
    }
};

struct ChannelTest : ::testing::Test, OpenChannel
{};

}

// Only the first synchronous request goes out; the bind and the consume wait in turn for the reply
// to the request before them.
TEST_F(ChannelTest, OneSynchronousRequestAtATimeAndHeldFramesGoBeforeTheCallbacks)
{
    channel->declareQueue("q", durable | exclusive).onSuccess([&](const std::string &name, uint32_t, uint32_t) {
        record("declared " + name);
        // the held-back queue.bind is on the wire before this callback runs
        EXPECT_EQ(broker.takeNames(), (Names{"queue.bind"}));
    });
    track(channel->bindQueue("x", "q", "key"), "bind");
    track(channel->consume("q"), "consume");
    auto frames = broker.take();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].name, "queue.declare");
    // ticket, "q", bits durable|exclusive and no-wait 0, empty table
    EXPECT_EQ(hex(frames[0].arguments), "00 00 01 71 06 00 00 00 00");
    EXPECT_TRUE(channel->waiting());

    feed(bytes(QueueDeclareOKFrame(1, "q", 0, 0)));
    feed(bytes(QueueBindOKFrame(1)));
    // The bind reply releases the consume in the same way.
    EXPECT_EQ(broker.takeNames(), (Names{"basic.consume"}));
    EXPECT_EQ(events, (Names{"declared q", "bind ok"}));
}

TEST_F(ChannelTest, PublicationIsHeldBackWholeAndSplitByFrameSize)
{
    track(channel->declareQueue("q"), "declare");
    broker.takeBytes();
    // 2.5 frames' worth: 10220 bytes, sent as body frames of 4088, 4088 and 2044.
    std::string body(maxPayload * 5 / 2, 'b');
    Envelope envelope(body.data(), body.size());
    EXPECT_TRUE(channel->publish("", "q", envelope, mandatory));
    // The ack is held behind the waiting declaration too, and it goes out after the whole
    // publication.
    EXPECT_TRUE(channel->ack(7));
    EXPECT_TRUE(broker.take().empty());

    feed(bytes(QueueDeclareOKFrame(1, "q", 0, 0)));
    auto frames = broker.take();
    Names names;
    for (const auto &frame : frames) names.push_back(frame.name);
    EXPECT_EQ(names, (Names{"basic.publish", "header", "body", "body", "body", "basic.ack"}));
    EXPECT_EQ(hex(frames[0].arguments), "00 00 00 01 71 01");
    EXPECT_EQ(frames[2].arguments.size(), maxPayload);
    EXPECT_EQ(frames[4].arguments.size(), maxPayload / 2);
    EXPECT_FALSE(channel->waiting());

    Envelope empty("", 0);
    // An empty body needs no body frame: only the publish frame and the header.
    EXPECT_TRUE(channel->publish("", "q", empty, 0));
    EXPECT_EQ(broker.takeNames(), (Names{"basic.publish", "header"}));
}

namespace {

// A broker that follows the client's output frame by frame without keeping
// it, so that a body of gigabytes is only counted: the payloads are never
// read, and a body in memory that was never touched stays unbacked.
class CountingBroker : public FakeBroker
{
public:
    struct Frame
    {
        uint8_t type;
        uint32_t payloadSize;
        bool endOctet;
    };
    std::vector<Frame> frames;

    // A state machine fed in pieces of any size, which keeps its place in the members across
    // calls: it skips the 8-byte protocol header, gathers a frame header that may be split between
    // writes, skips that many payload bytes without reading them, then records whether the byte
    // after the payload is the frame end octet.
    void onData(Connection *, const char *data, size_t size) override
    {
        size_t opening = std::min(size, _protocolHeaderLeft);
        _protocolHeaderLeft -= opening;
        data += opening;
        size -= opening;
        while (size > 0) {
            if (_header.size() < ExtFrame::headerSize) {
                size_t take = std::min(size, ExtFrame::headerSize - _header.size());
                _header.append(data, take);
                data += take;
                size -= take;
                if (_header.size() == ExtFrame::headerSize) begin();
                continue;
            }
            if (_payloadLeft > 0) {
                size_t skip = std::min<uint64_t>(size, _payloadLeft);
                _payloadLeft -= skip;
                data += skip;
                size -= skip;
                continue;
            }
            // Recorded rather than asserted, so that the test can check every frame afterwards.
            frames.back().endOctet = static_cast<uint8_t>(*data) == frameEnd;
            _header.clear();
            ++data;
            --size;
        }
    }

private:
    // The payload size is the big-endian 32-bit field after the type byte and the two channel
    // bytes, so bytes 3 through 6 of the header.
    void begin()
    {
        uint32_t payload = 0;
        for (size_t i = 3; i < ExtFrame::headerSize; ++i) payload = payload << 8 | static_cast<uint8_t>(_header[i]);
        frames.push_back({static_cast<uint8_t>(_header[0]), payload, false});
        _payloadLeft = payload;
    }

    // the protocol header that opens the output is no frame
    size_t _protocolHeaderLeft = 8;
    std::string _header;
    // 64 bits, like the body sizes it is compared with.
    uint64_t _payloadLeft = 0;
};

}

namespace {

// The wire form of a publication on channel 1, body frames cut at maxPayload.
std::string publication(const std::string &exchange, const std::string &key, const Envelope &envelope)
{
    std::string expected = bytes(BasicPublishFrame(1, exchange, key), BasicHeaderFrame(1, envelope));
    // The offset is 64-bit, so a body beyond 4 GiB cannot wrap the loop; an empty body adds no
    // body frame.
    for (uint64_t at = 0; at < envelope.bodySize(); at += maxPayload) {
        auto size = static_cast<uint32_t>(std::min<uint64_t>(maxPayload, envelope.bodySize() - at));
        expected += bytes(BodyFrame(1, envelope.body() + at, size));
    }
    return expected;
}

}

TEST_F(ChannelTest, PublicationWithASmallBodyReachesTheTransportInOneWrite)
{
    // Publications whose bodies fit in 64 KiB are gathered into one write to the transport; a
    // larger body goes out frame by frame without being copied.
    constexpr size_t gathered = 64 * 1024;
    struct Case
    {
        size_t bodySize;
        bool oneWrite;
    };
    const Case cases[] = {
        {0, true},
        {1, true},
        {maxPayload, true},
        {maxPayload * 5 / 2, true},
        {gathered, true},
        // a larger body is handed on frame by frame, uncopied
        {gathered + 1, false},
        {1024 * 1024, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bodySize);
        std::string body(c.bodySize, '\0');
        // The filler depends on both the position and the size, so a misplaced or repeated frame
        // changes the bytes.
        for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + c.bodySize);
        Envelope envelope(body.data(), body.size());
        envelope.setContentType("application/json");
        // The broker counts the writes it receives; the counter is reset for each case.
        broker.writes = 0;
        EXPECT_TRUE(channel->publish("results", "success", envelope, 0));
        EXPECT_EQ(broker.writes == 1, c.oneWrite) << broker.writes << " writes";
        // the same bytes as frame by frame, in the same order
        EXPECT_EQ(broker.takeBytes(), publication("results", "success", envelope));
    }
    // a publication after an acknowledgement and before another keeps its place
    std::string body(100, 'm');
    Envelope envelope(body.data(), body.size());
    EXPECT_TRUE(channel->ack(3));
    EXPECT_TRUE(channel->publish("", "q", envelope, 0));
    EXPECT_TRUE(channel->ack(4));
    // The gathered publication keeps its place between the two acknowledgements in the output.
    EXPECT_EQ(broker.takeBytes(),
              bytes(BasicAckFrame(1, 3, false)) + publication("", "q", envelope) + bytes(BasicAckFrame(1, 4, false)));
}

TEST_F(ChannelTest, ConnectionDestroyedByTheWriteOfAGatheredPublication)
{
    std::string body(1000, 'd');
    Envelope envelope(body.data(), body.size());
    // The first write destroys the channel and then the connection from inside the transport's
    // callback; the hook clears itself first, so that the writes made by the destruction do not
    // come back into it.
    broker.hook = [&](const std::string &event) {
        if (event != "data") return;
        broker.hook = nullptr;
        channel.reset();
        connection.reset();
    };
    Channel *publishing = channel.get();
    // the channel is gone when publish returns: the publication is not reported as made
    EXPECT_FALSE(publishing->publish("", "q", envelope, 0));
    EXPECT_EQ(connection, nullptr);
    // the publication went out whole, ahead of what the channel's end wrote
    std::string expected = publication("", "q", envelope);
    // Only the start is compared: after the publication comes whatever the channel's and the
    // connection's destruction wrote.
    EXPECT_EQ(broker.takeBytes().substr(0, expected.size()), expected);
}

// A frame limit of 0 in the handshake means none. The body is 2 bytes longer than the largest
// payload whose frame, with its 8 bytes, still has a size that fits in 32 bits, so it must go out
// as two body frames, the largest and then 2 bytes.
TEST(ChannelPublish, WithoutAFrameLimitNoFrameOutgrowsItsSize)
{
    // two bytes more than the largest payload a frame size of 32 bits allows
    constexpr uint64_t bodySize = uint64_t{ExtFrame::maxPayloadSize} + 2;
    // Memory that is reserved but never written, so that the gigabytes cost nothing unless
    // something reads them; CountingBroker never does.
    Support::UntouchedMemory body(bodySize);
    ASSERT_NE(body.data(), nullptr);
    CountingBroker broker;
    Connection connection(&broker, Login("guest", "guest"), "/");
    broker.handshake(connection, 0, 0);
    Channel channel(&connection);
    FakeBroker::feed(connection, bytes(ChannelOpenOKFrame(1)));
    // Drops the frames of the handshake and the channel opening, so that only the publication is
    // counted.
    broker.frames.clear();

    EXPECT_TRUE(channel.publish("", "q", Envelope(body.data(), bodySize), 0));
    uint64_t carried = 0;
    std::vector<uint32_t> bodies;
    for (const CountingBroker::Frame &frame : broker.frames) {
        EXPECT_TRUE(frame.endOctet);
        EXPECT_LE(uint64_t{frame.payloadSize} + 8, UINT32_MAX);
        if (frame.type != BodyFrame::frameType) continue;
        bodies.push_back(frame.payloadSize);
        carried += frame.payloadSize;
    }
    EXPECT_EQ(carried, bodySize);
    EXPECT_EQ(bodies, (std::vector<uint32_t>{ExtFrame::maxPayloadSize, 2}));
}

TEST_F(ChannelTest, FlagsSelectTheBitsOfTheirFrames)
{
    struct Case
    {
        const char *name;
        std::function<void()> call;
        const char *frame;
        const char *arguments;
    };
    const Case cases[] = {
        {"reject requeue", [&] { channel->reject(5, requeue); }, "basic.reject", "00 00 00 00 00 00 00 05 01"},
        {"reject multiple requeue", [&] { channel->reject(5, multiple | requeue); }, "basic.nack",
         "00 00 00 00 00 00 00 05 03"},
        {"ack multiple", [&] { channel->ack(~uint64_t{0}, multiple); }, "basic.ack", "FF FF FF FF FF FF FF FF 01"},
        {"remove queue", [&] { channel->removeQueue("q", ifunused | ifempty); }, "queue.delete", "00 00 01 71 03"},
        {"exchange type 4", [&] { channel->declareExchange("e", consistent_hash); }, "exchange.declare",
         "00 00 01 65 11 78 2D 63 6F 6E 73 69 73 74 65 6E 74 2D 68 61 73 68 00 00 00 00 00"},
        {"unknown exchange type", [&] { channel->declareExchange("e", ExchangeType(6), durable | internal); },
         "exchange.declare", "00 00 01 65 00 0A 00 00 00 00"},
        {"qos", [&] { channel->setQos(100); }, "basic.qos", "00 00 00 00 00 64 00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.call();
        auto frames = broker.take();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].name, c.frame);
        EXPECT_EQ(hex(frames[0].arguments), c.arguments);
        // let the next case find the channel idle
        if (channel->waiting()) feed(bytes(ExchangeDeclareOKFrame(1)));
    }
}

// A channel close from the broker fails the first pending result with the broker's text and the
// later ones with the client's own text, then tells the channel's handler. The client answers with
// close-ok and removes the channel from the connection.
TEST_F(ChannelTest, BrokerCloseFailsResultsInOrderThenTellsTheHandler)
{
    track(channel->declareQueue("q"), "declare");
    track(channel->bindQueue("x", "q", ""), "bind");
    track(channel->bindQueue("x", "q", "2"), "bind2");
    channel->onError([&](const char *message) { record(std::string("channel: ") + message); });
    broker.takeBytes();
    feed(bytes(ChannelCloseFrame(1, 404, "NOT_FOUND - no queue 'q'", 50, 10)));
    EXPECT_EQ(broker.takeNames(), (Names{"channel.close-ok"}));
    EXPECT_EQ(events, (Names{"declare error: NOT_FOUND - no queue 'q'", "bind error: Channel is in error state",
                             "bind2 error: Channel is in error state", "channel: NOT_FOUND - no queue 'q'"}));
    EXPECT_FALSE(channel->usable());
    EXPECT_FALSE(connection->implementation()->channel(1));
    // every result reported once: nothing more when the connection goes
    connection->fail("gone");
    EXPECT_EQ(events.size(), 4u);
}

TEST_F(ChannelTest, CloseOkSucceedsTheCloseAndFailsWhatFollowed)
{
    track(channel->declareQueue("q"), "declare");
    track(channel->close(), "close");
    // once closing nothing is dropped while reported as sent
    track(channel->declareQueue("later"), "later");
    Envelope envelope("x", 1);
    // After close() everything sent on the channel is refused at once: publish, ack and reject
    // return false, and requests fail with "Frame could not be sent".
    EXPECT_FALSE(channel->publish("", "q", envelope));
    EXPECT_FALSE(channel->ack(1));
    EXPECT_FALSE(channel->reject(1));
    track(channel->close(), "second close");
    EXPECT_EQ(broker.takeNames(), (Names{"queue.declare"}));
    feed(bytes(QueueDeclareOKFrame(1, "q", 0, 0)));
    // The close waited behind the declaration and goes out once the declaration's reply has
    // arrived.
    EXPECT_EQ(broker.takeNames(), (Names{"channel.close"}));
    feed(bytes(ChannelCloseOKFrame(1)));
    EXPECT_EQ(events, (Names{"later error: Frame could not be sent", "second close error: Frame could not be sent",
                             "declare ok", "close ok"}));
    events.clear();
    // Closing a channel that is already closed succeeds at once.
    track(channel->close(), "closed close");
    EXPECT_EQ(events, (Names{"closed close ok"}));
}

TEST_F(ChannelTest, NoWaitAndRefusedRequestsStayOutOfTheReplyChain)
{
    // A nowait request succeeds at once and leaves the channel free for the next request.
    track(channel->declareExchange("e", fanout, nowait), "nowait");
    EXPECT_FALSE(channel->waiting());
    // a table that makes the frame larger than the frame limit
    Table big;
    big["pad"] = std::string(frameMax, 'p');
    // The oversized request is refused before sending and takes no place in the reply chain, so
    // the next declare-ok is matched to "declare", not to it.
    track(channel->declareQueue("big", 0, big), "refused");
    track(channel->declareQueue("q"), "declare");
    feed(bytes(QueueDeclareOKFrame(1, "q", 0, 0)));
    EXPECT_EQ(events, (Names{"nowait ok", "refused error: Frame could not be sent", "declare ok"}));
    EXPECT_EQ(broker.takeNames(), (Names{"exchange.declare", "queue.declare"}));
}

TEST_F(ChannelTest, RecoverReplyReachesTheRecover)
{
    track(channel->recover(requeue), "recover");
    // basic.recover does not hold the channel back
    EXPECT_FALSE(channel->waiting());
    track(channel->declareQueue("q"), "declare");
    // Both replies in one feed: recover-ok reaches the recover and declare-ok reaches the
    // declaration.
    feed(bytes(BasicRecoverOKFrame(1), QueueDeclareOKFrame(1, "q", 0, 0)));
    EXPECT_EQ(events, (Names{"recover ok", "declare ok"}));
}

TEST_F(ChannelTest, OnErrorOnAnUnusableChannelTellsWhy)
{
    // On a channel that is closing, or has lost its connection, onError calls the new handler at
    // once with the reason.
    channel->close();
    channel->onError([&](const char *message) { record(message); });
    // The empty handler replaces the recording one, so close-ok reports nothing; only the two
    // handlers set after it record.
    channel->onError({});
    feed(bytes(ChannelCloseOKFrame(1)));
    channel->onError([&](const char *message) { record(message); });
    connection->close();
    channel->onError([&](const char *message) { record(message); });
    EXPECT_EQ(events, (Names{"Channel is closing down", "Channel is not linked to a connection",
                             "Channel is not linked to a connection"}));
}

TEST_F(ChannelTest, ConsumerReceivesWholeMessagesAndStreams)
{
    std::string body(10000, 'm');
    // The consumer is noack, and every stage of one delivery reaches its own callback.
    auto &consumer = channel->consume("q", "", noack);
    consumer.onSuccess([&](const std::string &tag) { record("consuming " + tag); })
        .onBegin([&](const std::string &exchange, const std::string &key) { record("begin " + exchange + " " + key); })
        .onSize([&](uint64_t size) { record("size " + std::to_string(size)); })
        .onData([&](const char *, size_t size) { record("data " + std::to_string(size)); })
        .onReceived([&](const Message &message, uint64_t tag, bool redelivered) {
            if (tag == 9) {
                EXPECT_EQ(std::string(message.body(), message.bodySize()), body);
                EXPECT_EQ(message.contentType(), "text/plain");
            }
            record("message " + std::to_string(tag) + (redelivered ? " again" : ""));
        })
        .onComplete([&](uint64_t tag, bool) { record("complete " + std::to_string(tag)); });
    EXPECT_EQ(hex(broker.take()[0].arguments), "00 00 01 71 00 02 00 00 00 00");
    MetaData meta;
    meta.setContentType("text/plain");
    // 10000 bytes in three frames of 4088, 4088 and 1824; each piece goes to onData, then the
    // whole message with its properties goes to onReceived, then onComplete is called.
    feed(bytes(BasicConsumeOKFrame(1, "ctag"), BasicDeliverFrame(1, "ctag", 9, true, "ex", "key"),
               BasicHeaderFrame(1, meta, body.size()), BodyFrame(1, body.data(), 4088),
               BodyFrame(1, body.data() + 4088, 4088), BodyFrame(1, body.data() + 8176, 1824)));
    EXPECT_EQ(events, (Names{"consuming ctag", "begin ex key", "size 10000", "data 4088", "data 4088", "data 1824",
                             "message 9 again", "complete 9"}));
    events.clear();
    // an empty body completes at its header; an unknown tag is dropped
    feed(bytes(BasicDeliverFrame(1, "other", 10, false, "ex", "key"), BasicHeaderFrame(1, meta, 0),
               BasicDeliverFrame(1, "ctag", 11, false, "", "q"), BasicHeaderFrame(1, MetaData(), 0)));
    EXPECT_EQ(events, (Names{"begin  q", "size 0", "message 11", "complete 11"}));
}

// Cancelling removes the consumer before cancel-ok's callback runs; a cancel sent by the broker
// calls onCancelled and removes the consumer too, a cancel for an unknown tag is ignored, and
// nothing is written back.
TEST_F(ChannelTest, CancelRemovesTheConsumerBeforeItsCallback)
{
    channel->consume("q", "ctag").onCancelled([&](const std::string &tag) { record("cancelled " + tag); });
    feed(bytes(BasicConsumeOKFrame(1, "ctag")));
    ChannelImpl *impl = channel->implementation().get();
    EXPECT_NE(impl->consumer("ctag"), nullptr);
    channel->cancel("ctag").onSuccess([&](const std::string &tag) {
        EXPECT_EQ(impl->consumer(tag), nullptr);
        record("cancel ok");
    });
    feed(bytes(BasicCancelOKFrame(1, "ctag")));
    EXPECT_EQ(events, (Names{"cancel ok"}));

    channel->consume("q", "c2").onCancelled([&](const std::string &tag) { record("cancelled " + tag); });
    feed(bytes(BasicConsumeOKFrame(1, "c2")));
    broker.takeBytes();
    feed(bytes(BasicCancelFrame(1, "c2", false), BasicCancelFrame(1, "unknown", false)));
    EXPECT_EQ(events, (Names{"cancel ok", "cancelled c2"}));
    EXPECT_EQ(impl->consumer("c2"), nullptr);
    EXPECT_TRUE(broker.take().empty());
}

namespace {

// "basic.ack 3 multiple", "basic.reject 2" or the bare name of any other frame.
std::string settlement(const Test::Written &frame)
{
    // The tag is read big-endian from the first 8 argument bytes; the bit after it means multiple
    // only for basic.ack, so for example the frame of channel.ack(3, multiple) prints as
    // "basic.ack 3 multiple".
    if (frame.name != "basic.ack" && frame.name != "basic.reject") return frame.name;
    uint64_t tag = 0;
    for (size_t i = 0; i < 8; ++i) tag = tag << 8 | static_cast<uint8_t>(frame.arguments[i]);
    bool multiple = frame.name == "basic.ack" && (frame.arguments[8] & 1);
    return frame.name + " " + std::to_string(tag) + (multiple ? " multiple" : "");
}

}

// Acknowledgements made during one read are held until the read ends. One with the multiple flag
// absorbs the held ones with lower tags; a single one, a rejection or a publication between them
// keeps the order, and a lower tag after a higher one is not covered by it.
TEST(ChannelAcknowledgements, ThoseOfOneReadAreFoldedOnlyWhereAMultipleOneCoversThem)
{
    struct Case
    {
        const char *name;
        // what the consumer does with delivery 1, 2 and 3, all in one read
        std::function<void(Channel &, uint64_t tag)> settle;
        Names written;
    };
    Envelope envelope("x", 1);
    const Case cases[] = {
        {"each with the multiple flag",
         [](Channel &channel, uint64_t tag) { channel.ack(tag, multiple); },
         {"basic.ack 3 multiple"}},
        {"each alone",
         [](Channel &channel, uint64_t tag) { channel.ack(tag); },
         {"basic.ack 1", "basic.ack 2", "basic.ack 3"}},
        {"a single one covered by a later multiple one",
         [](Channel &channel, uint64_t tag) { channel.ack(tag, tag == 1 ? 0 : multiple); },
         {"basic.ack 3 multiple"}},
        {"a single one after multiple ones",
         [](Channel &channel, uint64_t tag) { channel.ack(tag, tag == 3 ? 0 : multiple); },
         {"basic.ack 2 multiple", "basic.ack 3"}},
        {"a rejection in between",
         [](Channel &channel, uint64_t tag) { tag == 2 ? channel.reject(tag) : channel.ack(tag, multiple); },
         {"basic.ack 1 multiple", "basic.reject 2", "basic.ack 3 multiple"}},
        {"a publication in between",
         [&](Channel &channel, uint64_t tag) {
             channel.ack(tag, multiple);
             if (tag == 2) channel.publish("", "q", envelope);
         },
         {"basic.ack 2 multiple", "basic.publish", "header", "body", "basic.ack 3 multiple"}},
        {"a lower tag after a higher one",
         [](Channel &channel, uint64_t tag) { channel.ack(4 - tag, multiple); },
         {"basic.ack 3 multiple", "basic.ack 2 multiple", "basic.ack 1 multiple"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh channel per case, so that no held frame or delivery tag carries over from the
        // case before.
        OpenChannel open;
        Channel &channel = *open.channel;
        channel.consume("q", "ctag").onReceived([&](const Message &, uint64_t tag, bool) { c.settle(channel, tag); });
        open.feed(bytes(BasicConsumeOKFrame(1, "ctag")));
        open.broker.takeBytes();
        std::string deliveries;
        for (uint64_t tag = 1; tag <= 3; ++tag)
            deliveries += bytes(BasicDeliverFrame(1, "ctag", tag, false, "", "q"), BasicHeaderFrame(1, MetaData(), 0));
        // The three deliveries arrive in one feed, which makes them one read.
        open.feed(deliveries);
        Names written;
        for (const auto &frame : open.broker.take()) written.push_back(settlement(frame));
        EXPECT_EQ(written, c.written);

        // outside a read nothing is held: the acknowledgement is written at once
        channel.ack(4, multiple);
        written.clear();
        for (const auto &frame : open.broker.take()) written.push_back(settlement(frame));
        EXPECT_EQ(written, (Names{"basic.ack 4 multiple"}));
    }
}

namespace {

// The transport takes what it is handed whatever memory the client has
// left, as the TCP and TLS states do (they end the connection instead).
struct TakingBroker : FakeBroker
{
    void onData(Connection *connection, const char *buffer, size_t size) override
    {
        // Allocation failures are switched off (-1) while the frames are recorded and switched
        // back after, so that only the client's own allocations can fail.
        long left = std::exchange(Support::allocationsLeft(), -1);
        FakeBroker::onData(connection, buffer, size);
        Support::allocationsLeft() = left;
    }
};

}

TEST(ChannelAcknowledgements, OneHeldWhenMemoryRunsOutIsSentOnceWholeBeforeWhatFollowsOrTheChannelEnds)
{
    // A consumer acknowledges its delivery and publishes in the same
    // callback, its acknowledgement held for the end of the read; memory
    // runs out at each allocation of the publication in turn. Whatever
    // fails, the acknowledgement goes out once, before what follows it, and
    // the publication goes whole or not at all (a frame cut off would be
    // read as garbage by the broker); or the channel is given up, and the
    // broker requeues what it held.
    for (long allowed = 0;; ++allowed) {
        SCOPED_TRACE(allowed);
        TakingBroker broker;
        auto connection = std::make_unique<Connection>(&broker, Login("guest", "guest"), "/");
        broker.handshake(*connection, 0, frameMax);
        Channel channel(connection.get());
        FakeBroker::feed(*connection, bytes(ChannelOpenOKFrame(1)));
        long refused = 0;
        channel.consume("q", "ctag").onReceived([&](const Message &, uint64_t tag, bool) {
            channel.ack(tag);
            const std::string body(600, 'b');
            Support::FailingAllocations failing(allowed);
            try {
                channel.publish("", "out", Envelope(body.data(), body.size()));
            } catch (const std::bad_alloc &) {
                // The refused count is kept before the bad_alloc is thrown on out of the callback
                // to the channel.
                refused = Support::allocationsRefused();
                throw;
            }
            refused = Support::allocationsRefused();
        });
        FakeBroker::feed(*connection, bytes(BasicConsumeOKFrame(1, "ctag")));
        broker.takeBytes();
        FakeBroker::feed(*connection,
                         bytes(BasicDeliverFrame(1, "ctag", 1, false, "", "q"), BasicHeaderFrame(1, MetaData(), 0)));
        // a frame after the read: anything still held goes before it
        connection->heartbeat();
        Names written;
        for (const auto &frame : broker.take()) written.push_back(settlement(frame));
        const Names whole{"basic.ack 1", "basic.publish", "header", "body", "heartbeat"};
        const Names refusedWhole{"basic.ack 1", "heartbeat"};
        const Names givenUp{"channel.close", "heartbeat"};
        const Names givenUpAcknowledged{"basic.ack 1", "channel.close", "heartbeat"};
        EXPECT_TRUE(written == whole || written == refusedWhole || written == givenUp || written == givenUpAcknowledged)
            << ::testing::PrintToString(written);
        // every allocation was walked once the publication needed no more
        if (refused == 0) {
            EXPECT_EQ(written, whole);
            break;
        }
    }
}

TEST(ConnectionMemory, DestroyedWhileMemoryRunsOutItAbortsNothingAndEveryChannelAndResultHearsOnce)
{
    // Memory runs out at each allocation of a connection's destruction in
    // turn, with two open channels and a declaration waiting for its answer.
    // Whatever fails, the process goes on (a throw
    // out of a destructor ends it) and every channel and pending result
    // hears once that the connection is gone.
    for (long allowed = 0;; ++allowed) {
        SCOPED_TRACE(allowed);
        TakingBroker broker;
        auto connection = std::make_unique<Connection>(&broker, Login("guest", "guest"), "/");
        broker.handshake(*connection, 0, frameMax);
        Channel first(connection.get());
        Channel second(connection.get());
        FakeBroker::feed(*connection, bytes(ChannelOpenOKFrame(1), ChannelOpenOKFrame(2)));
        int firstErrors = 0, secondErrors = 0, declareErrors = 0;
        first.onError([&](const char *) { ++firstErrors; });
        second.onError([&](const char *) { ++secondErrors; });
        second.declareQueue("q").onError([&](const char *) { ++declareErrors; });
        long refused = 0;
        {
            Support::FailingAllocations failing(allowed);
            connection.reset();
            refused = Support::allocationsRefused();
        }
        EXPECT_EQ(firstErrors, 1);
        EXPECT_EQ(secondErrors, 1);
        EXPECT_EQ(declareErrors, 1);
        EXPECT_FALSE(first.usable());
        EXPECT_FALSE(second.usable());
        if (refused == 0) break;
    }
}

TEST_F(ChannelTest, BodyLargerThanAnnouncedIsAProtocolError)
{
    channel->consume("q", "ctag");
    feed(bytes(BasicConsumeOKFrame(1, "ctag")));
    channel->onError([&](const char *message) { record(message); });
    // The header announces 2 bytes and the body frame brings 3, so the channel fails. Its handler
    // records the message, and the next event repeats it after "error: ".
    feed(bytes(BasicDeliverFrame(1, "ctag", 1, false, "", "q"), BasicHeaderFrame(1, MetaData(), 2),
               BodyFrame(1, "abc", 3)));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], "error: " + events[0]);
    EXPECT_FALSE(channel->usable());
}

TEST_F(ChannelTest, ChannelDestroyedInsideItsOwnCallbacks)
{
    channel->consume("q", "ctag").onReceived([&](const Message &, uint64_t, bool) {
        // The handle is reset inside the callback; the record after it still runs.
        channel.reset();
        record("received");
    });
    feed(bytes(BasicConsumeOKFrame(1, "ctag")));
    feed(bytes(BasicDeliverFrame(1, "ctag", 1, false, "", "q"), BasicHeaderFrame(1, MetaData(), 1),
               BodyFrame(1, "x", 1)));
    EXPECT_EQ(events, (Names{"received"}));
    // the handle's close went out; the channel lives on until close-ok
    EXPECT_EQ(broker.takeNames().back(), "channel.close");
    feed(bytes(ChannelCloseOKFrame(1)));
    EXPECT_FALSE(connection->implementation()->channel(1));

    // and from inside an error callback and a success callback
    channel = std::make_unique<Channel>(connection.get());
    feed(bytes(ChannelOpenOKFrame(2)));
    // The success callback drops the handle for channel 2, but the pending "b" result stays and
    // fails when the broker closes the channel.
    channel->declareQueue("a").onSuccess([&] { channel.reset(); });
    channel->declareQueue("b").onError([&](const char *) { record("b failed"); });
    feed(bytes(QueueDeclareOKFrame(2, "a", 0, 0)));
    EXPECT_FALSE(channel);
    feed(bytes(ChannelCloseFrame(2, 406, "PRECONDITION_FAILED", 0, 0)));
    EXPECT_EQ(events.back(), "b failed");

    channel = std::make_unique<Channel>(connection.get());
    feed(bytes(ChannelOpenOKFrame(3)));
    // The error callback destroys the handle it is called through.
    channel->onError([&](const char *) { channel.reset(); });
    feed(bytes(ChannelCloseFrame(3, 406, "PRECONDITION_FAILED", 0, 0)));
    EXPECT_FALSE(channel);
}

TEST(ChannelLifetime, ConnectionEndFailsEveryPendingResultOnce)
{
    struct Case
    {
        const char *name;
        std::function<void(OpenChannel &)> end;
    };
    // Whether the connection is destroyed outright or while a close is under way, the first
    // pending result hears "connection closed", the next the client's error-state text, and the
    // channel's handler hears last.
    const Case cases[] = {
        {"destroyed", [](OpenChannel &t) { t.connection.reset(); }},
        {"destroyed while closing",
         [](OpenChannel &t) {
             t.connection->close();
             t.connection.reset();
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OpenChannel t;
        t.track(t.channel->declareQueue("q"), "declare");
        t.track(t.channel->consume("q", "ctag"), "consume");
        t.channel->onError([&t](const char *message) { t.record(std::string("channel: ") + message); });
        c.end(t);
        EXPECT_EQ(t.events, (Names{"declare error: connection closed", "consume error: Channel is in error state",
                                   "channel: connection closed"}));
        EXPECT_FALSE(t.channel->usable());
    }
}

// The consumer does not close its channel, so the close-ok that ends the connection fails it with
// "connection closed"; the broker's "closed" event comes after.
TEST_F(ChannelTest, OrderlyCloseFailsChannelsThatStayOpen)
{
    // a consumer keeps its channel open while the connection closes
    channel->consume("q", "ctag");
    feed(bytes(BasicConsumeOKFrame(1, "ctag")));
    broker.takeBytes();
    channel->onError([&](const char *message) { record(std::string("channel: ") + message); });
    connection->close();
    EXPECT_EQ(broker.takeNames(), (Names{"connection.close"}));
    feed(bytes(ConnectionCloseOKFrame()));
    EXPECT_EQ(events, (Names{"channel: connection closed", "closed"}));
    EXPECT_FALSE(connection->implementation()->channel(1));
}

TEST(ChannelLifetime, ParkedResultsAreReleasedWhenTheChannelFails)
{
    struct Case
    {
        const char *name;
        std::function<void(OpenChannel &)> fail;
        Names after;
    };
    const Case cases[] = {
        {"broker close",
         [](OpenChannel &t) { t.feed(bytes(ChannelCloseFrame(1, 406, "PRECONDITION_FAILED", 0, 0))); },
         {}},
        {"connection destroyed", [](OpenChannel &t) { t.connection.reset(); }, {}},
        {"connection closed",
         [](OpenChannel &t) {
             t.connection->close();
             t.feed(bytes(ConnectionCloseOKFrame()));
         },
         {"closed"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OpenChannel t;
        // settled at once and waiting for no reply: kept only while its callbacks are set
        t.channel->declareExchange("e", fanout, nowait).onFinalize([&t] { t.record("nowait released"); });
        t.channel->onError([&t](const char *) {
            // refused at once: the failing channel will get no event to release it by
            t.channel->declareQueue("late").onFinalize([&t] { t.record("late released"); });
            t.record("failed");
        });
        c.fail(t);
        // The results are released in this order in each case, whatever ends the channel; a
        // connection closed in order adds its "closed" event at the end.
        Names expected{"nowait released", "failed", "late released"};
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(t.events, expected);
    }
}

TEST(ChannelLifetime, ConnectionDestroyedWhileItFailsItsChannelsReportsEachOnce)
{
    struct Case
    {
        const char *name;
        std::function<void(OpenChannel &)> end;
    };
    const Case cases[] = {
        {"broker close", [](OpenChannel &t) { t.feed(bytes(ConnectionCloseFrame(320, "CONNECTION_FORCED", 0, 0))); }},
        {"close-ok",
         [](OpenChannel &t) {
             t.connection->close();
             t.feed(bytes(ConnectionCloseOKFrame()));
         }},
        {"transport gone", [](OpenChannel &t) { t.connection->fail("connection lost"); }},
        {"destroyed", [](OpenChannel &t) { t.connection.reset(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OpenChannel t;
        // Two channels, each with a pending declaration and a handler; the first error callback to
        // run destroys the connection, yet every result and handler on both channels is called
        // once.
        Channel second(t.connection.get());
        t.feed(bytes(ChannelOpenOKFrame(2)));
        int first = 0, other = 0, firstChannel = 0, otherChannel = 0;
        // whichever channel is told first destroys the connection
        t.channel->declareQueue("q").onError([&](const char *) {
            ++first;
            t.connection.reset();
        });
        second.declareQueue("q").onError([&](const char *) {
            ++other;
            t.connection.reset();
        });
        t.channel->onError([&](const char *) { ++firstChannel; });
        second.onError([&](const char *) { ++otherChannel; });
        c.end(t);
        EXPECT_FALSE(t.connection);
        EXPECT_EQ(first, 1);
        EXPECT_EQ(other, 1);
        EXPECT_EQ(firstChannel, 1);
        EXPECT_EQ(otherChannel, 1);
        EXPECT_FALSE(t.channel->usable());
        // Once the connection is gone, the handle refuses any new request.
        EXPECT_FALSE(second.declareQueue("later"));
    }
}

TEST(ChannelLifetime, ReplyAfterAFinalizeCallbackEndedTheConnectionIsDropped)
{
    OpenChannel t;
    t.track(t.channel->declareQueue("q"), "declare");
    // released, and so finalized, when the next reply arrives
    t.channel->declareExchange("e", fanout, nowait).onFinalize([&t] { t.connection.reset(); });
    // A raw pointer, because the finalize resets t.connection while parse is still running on it.
    Connection *connection = t.connection.get();
    std::string reply = bytes(QueueDeclareOKFrame(1, "q", 0, 0));
    AMQP::ByteBuffer buffer(reply.data(), reply.size());
    connection->parse(buffer);
    EXPECT_FALSE(t.connection);
    // The rest of the reply is dropped: the declaration hears "connection closed", not its
    // success.
    EXPECT_EQ(t.events, (Names{"declare error: connection closed"}));
}

TEST(ChannelLifetime, LastShareOfAFailedChannelMayEndTheConnection)
{
    OpenChannel t;
    // The finalize destroys the connection while the connection is failing its channels; the
    // handle is already gone, so only the connection's map still holds the channel.
    t.channel->consume("q", "ctag").onFinalize([&t] { t.connection.reset(); });
    t.feed(bytes(BasicConsumeOKFrame(1, "ctag")));
    // the connection's map keeps the channel until its close-ok
    t.channel.reset();
    t.connection->fail("connection lost");
    EXPECT_FALSE(t.connection);
}

TEST_F(ChannelTest, DeliveryThatMemoryCannotHoldIsRequeuedAndTheNextArrives)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers end the program on an allocation they cannot serve";
#endif
    // a ceiling a little above what the process maps now, and a body far above it
    constexpr uint64_t bodySize = uint64_t{512} << 20;
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    ASSERT_GT(pages, 0u);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
    rlimit ceiling = before;
    // statm's first figure is the process's size in pages; the ceiling allows 128 MiB beyond what
    // is mapped now, well below the 512 MiB body.
    ceiling.rlim_cur = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + (size_t(128) << 20);
    std::vector<std::string> received;
    channel->consume("q", "ctag").onReceived([&](const Message &message, uint64_t tag, bool) {
        received.push_back(std::to_string(tag) + " " + std::string(message.body(), message.bodySize()));
    });
    channel->onError([&](const char *message) { record(message); });
    feed(bytes(BasicConsumeOKFrame(1, "ctag")));
    broker.takeBytes();
    const std::string payload(maxPayload, 'p');
    std::string batch;
    // One feed of 256 full frames carries 256 × 4088 = 1046528 bytes; 512 MiB then takes 513 such
    // feeds and a last frame of 2048 bytes.
    for (int i = 0; i < 256; ++i) batch += bytes(BodyFrame(1, payload.data(), maxPayload));
    const uint64_t batchSize = uint64_t{256} * maxPayload;

    ASSERT_EQ(setrlimit(RLIMIT_AS, &ceiling), 0);
    feed(bytes(BasicDeliverFrame(1, "ctag", 1, false, "", "q"), BasicHeaderFrame(1, MetaData(), bodySize)));
    uint64_t left = bodySize;
    for (; left >= batchSize; left -= batchSize) feed(batch);
    for (; left > 0; left -= std::min<uint64_t>(left, maxPayload))
        feed(bytes(BodyFrame(1, payload.data(), static_cast<uint32_t>(std::min<uint64_t>(left, maxPayload)))));
    // The limit is lifted before the checks, so that the test's own allocations can succeed.
    setrlimit(RLIMIT_AS, &before);

    // given back, and the connection goes on: the next one is handed over
    std::vector<::Test::Written> written = broker.take();
    // The only frame written for the delivery is a basic.reject; the body frames that followed it
    // were skipped without failing the channel.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].name, "basic.reject");
    EXPECT_EQ(hex(written[0].arguments), "00 00 00 00 00 00 00 01 01");
    feed(bytes(BasicDeliverFrame(1, "ctag", 2, false, "", "q"), BasicHeaderFrame(1, MetaData(), 4),
               BodyFrame(1, "ne", 2), BodyFrame(1, "xt", 2)));
    EXPECT_EQ(received, (std::vector<std::string>{"2 next"}));
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(channel->usable());
}

// A body that memory cannot hold is no silent requeue inside the client:
// the consumer's unheld callback hears of the delivery (names, properties,
// size, no body) and settles it as it decides, and the pieces that passed
// unheld reach the unheld data callback in order, so that the consumer can
// know the body by its digest. Only a consumer without that callback has
// it requeued at once. Memory runs out through operator new, as it does for
// the body's reservation under an address-space limit.
TEST_F(ChannelTest, DeliveryThatMemoryCannotHoldIsToldToTheUnheldCallback)
{
    // How the unheld callback answers, or none when no unheld callbacks are set.
    enum class Answer { listen, ack, outOfMemory, none };
    struct Case
    {
        const char *name;
        Answer answer;
        // the settlement frames, as hex of their arguments
        Names written;
    };
    const Case cases[] = {
        {"told, and left to the consumer", Answer::listen, {}},
        {"told, and acknowledged by it", Answer::ack, {"basic.ack 00 00 00 00 00 00 00 01 00"}},
        {"told, and its callback ran out of memory", Answer::outOfMemory, {"basic.reject 00 00 00 00 00 00 00 01 01"}},
        {"nobody to tell: requeued at once", Answer::none, {"basic.reject 00 00 00 00 00 00 00 01 01"}},
    };
    // 16 × 4088 + 100 = 65508 bytes, sent as 16 full body frames and one of 100.
    constexpr uint32_t bodySize = 16 * maxPayload + 100;
    std::string body(bodySize, '\0');
    // A pattern that changes with the position, so that any piece placed at the wrong offset shows
    // up in the comparison.
    for (size_t at = 0; at < body.size(); ++at) body[at] = static_cast<char>(at * 7 + at / 251);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OpenChannel t;
        std::vector<std::string> received;
        std::vector<std::string> unheld;
        std::string pieces;
        auto &consumer = t.channel->consume("q", "ctag").onReceived([&](const Message &message, uint64_t tag, bool) {
            received.push_back(std::to_string(tag) + " " + std::string(message.body(), message.bodySize()));
        });
        if (c.answer != Answer::none) {
            consumer
                .onUnheld([&](const Message &message, uint64_t tag, bool redelivered) {
                    unheld.push_back(std::to_string(tag) + " " + std::to_string(message.bodySize()) + " " +
                                     (message.body() == nullptr ? "no body " : "a body ") + message.contentType() +
                                     " " + message.routingKey() + (redelivered ? " redelivered" : ""));
                    // A plain ack of the tag is the only settlement written; "listen" writes
                    // nothing and leaves the delivery unsettled.
                    if (c.answer == Answer::ack) t.channel->ack(tag);
                    // A bad_alloc out of the unheld callback gets the delivery rejected and given
                    // back, as when no unheld callback is set.
                    if (c.answer == Answer::outOfMemory) throw std::bad_alloc();
                })
                .onUnheldData([&](uint64_t offset, const char *piece, size_t size) {
                    // The offsets must run on without gaps, each piece starting where the previous
                    // one ended.
                    EXPECT_EQ(offset, pieces.size());
                    pieces.append(piece, size);
                });
        }
        t.channel->onError([&](const char *message) { t.record(message); });
        t.feed(bytes(BasicConsumeOKFrame(1, "ctag")));
        t.broker.takeBytes();
        MetaData properties;
        properties.setContentType("application/json");
        // as the socket hands them over: a frame at a time
        std::vector<std::string> frames{
            bytes(BasicDeliverFrame(1, "ctag", 1, true, "", "q"), BasicHeaderFrame(1, properties, bodySize))};
        for (uint32_t at = 0; at < bodySize; at += maxPayload)
            frames.push_back(bytes(BodyFrame(1, body.data() + at, std::min(maxPayload, bodySize - at))));
        // the test's own copy must not run out
        pieces.reserve(bodySize);
        {
            // what the body reserves cannot be had; the frames themselves can
            Support::FailingNew failing(bodySize / 2);
            for (const std::string &frame : frames) t.feed(frame);
        }
        Names written;
        for (const auto &frame : t.broker.take()) written.push_back(frame.name + " " + hex(frame.arguments));
        EXPECT_EQ(written, c.written);
        if (c.answer != Answer::none) {
            EXPECT_EQ(unheld, (std::vector<std::string>{"1 " + std::to_string(bodySize) +
                                                        " no body application/json q redelivered"}));
            // The pieces joined together must equal the body exactly, showing that each piece was
            // passed on once and in order.
            EXPECT_TRUE(pieces == body) << pieces.size();
        }
        EXPECT_TRUE(received.empty());
        // the connection goes on: the next one is handed over whole
        t.feed(bytes(BasicDeliverFrame(1, "ctag", 2, false, "", "q"), BasicHeaderFrame(1, MetaData(), 4),
                     BodyFrame(1, "ne", 2), BodyFrame(1, "xt", 2)));
        EXPECT_EQ(received, (std::vector<std::string>{"2 next"}));
        EXPECT_EQ(unheld.size(), c.answer == Answer::none ? 0u : 1u);
        EXPECT_TRUE(t.events.empty());
        EXPECT_TRUE(t.channel->usable());
    }
}
