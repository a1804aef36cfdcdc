/*
 * Checks the callback objects that requests return. A failed Deferred calls its error callbacks as
 * soon as they are added. Value-taking success callbacks take priority over plain ones. Queue
 * delete, get, return and property results reach their callbacks in a fixed order. The fixture
 * opens channel 1 through a completed handshake and then clears the event list, so each test sees
 * only its own events. Its events member is a reference to the broker's list, which means record
 * and the broker's own reports land in the same sequence.
 */
#include <memory>

#include <gtest/gtest.h>

#include "../fake_broker.h"
#include "amqp/channel/channel.h"
#include "amqp/channel/connection.h"
#include "amqp/fields/envelope.h"
#include "amqp/frames/basic_get_empty_frame.h"
#include "amqp/frames/basic_get_ok_frame.h"
#include "amqp/frames/basic_header_frame.h"
#include "amqp/frames/basic_return_frame.h"
#include "amqp/frames/body_frame.h"
#include "amqp/frames/channel_open_ok_frame.h"
#include "amqp/frames/queue_declare_ok_frame.h"
#include "amqp/frames/queue_delete_ok_frame.h"

using namespace AMQP;
using Test::bytes;
using Test::FakeBroker;
using Names = std::vector<std::string>;

namespace {

struct DeferredTest : ::testing::Test
{
    FakeBroker broker;
    std::unique_ptr<Connection> connection;
    std::unique_ptr<Channel> channel;
    // A reference, so record and the broker's own reports go into one ordered list.
    std::vector<std::string> &events = broker.events;

    DeferredTest()
    {
        connection = std::make_unique<Connection>(&broker, Login("guest", "guest"), "/");
        broker.handshake(*connection);
        channel = std::make_unique<Channel>(connection.get());
        feed(bytes(ChannelOpenOKFrame(1)));
        events.clear();
    }

    size_t feed(const std::string &data) { return FakeBroker::feed(*connection, data); }
    void record(const std::string &event) { events.push_back(event); }
};

}

TEST(Deferred, FailedResultReportsAtOnceToEveryErrorCallback)
{
    // true builds a Deferred that has already failed, so it converts to false.
    Deferred failed(true);
    std::vector<std::string> messages;
    EXPECT_FALSE(failed);
    failed.onError([&](const char *message) { messages.push_back(message); });
    failed.onError([&](const char *message) { messages.push_back(std::string("2: ") + message); });
    // Each onError added after the failure is called at once with the same message, in the order
    // the callbacks were added.
    EXPECT_EQ(messages, (Names{"Frame could not be sent", "2: Frame could not be sent"}));
}

TEST(Deferred, ValueOverloadsFallBackToThePlainSuccess)
{
    std::vector<std::string> calls;
    DeferredQueue both;
    both.onSuccess([&] { calls.push_back("plain"); })
        .onSuccess([&](const std::string &name, uint32_t messages, uint32_t consumers) {
            calls.push_back(name + " " + std::to_string(messages) + " " + std::to_string(consumers));
        });
    // With both overloads present, only the one taking values runs; plain is not recorded here.
    both.reportSuccess("q", 3, 1);
    DeferredQueue plain;
    plain.onSuccess([&] { calls.push_back("plain"); });
    // With only the plain callback, it still runs and the values are dropped.
    plain.reportSuccess("q", 3, 1);
    Deferred base;
    base.onSuccess([&] { calls.push_back("base"); });
    // The base Deferred falls back to its plain callback even when reportSuccess is given a value.
    base.reportSuccess(uint32_t{7});
    EXPECT_EQ(calls, (Names{"q 3 1", "plain", "base"}));
}

TEST_F(DeferredTest, FinalizeRunsRightAfterTheReport)
{
    channel->removeQueue("q")
        .onSuccess([&](uint32_t count) { record("deleted " + std::to_string(count)); })
        .onFinalize([&] { record("finalized"); });
    feed(bytes(QueueDeleteOKFrame(1, 12)));
    // Finalize runs directly after the success callback, within the same delete-ok.
    EXPECT_EQ(events, (Names{"deleted 12", "finalized"}));
}

TEST_F(DeferredTest, GetOnEmptyAndOnFilledQueue)
{
    auto track = [&](DeferredGet &get) {
        get.onCount([&](uint32_t count) { record("count " + std::to_string(count)); })
            .onEmpty([&] { record("empty"); })
            .onSuccess([&] { record("success"); })
            .onBegin([&](const std::string &, const std::string &key) { record("begin " + key); })
            .onReceived([&](const Message &message, uint64_t tag, bool) {
                record("received " + std::string(message.body(), message.bodySize()) + " " + std::to_string(tag));
            })
            .onComplete([&](uint64_t, bool) { record("complete"); });
    };
    track(channel->get("q"));
    track(channel->get("q", noack));
    // The two gets are answered in order. The empty reply settles the first get with count 0 and
    // empty, and the get-ok goes to the second.
    feed(bytes(BasicGetEmptyFrame(1)));
    feed(bytes(BasicGetOKFrame(1, 4, false, "", "q", 2), BasicHeaderFrame(1, MetaData(), 3), BodyFrame(1, "abc", 3)));
    // The 2 in get-ok becomes the count and 4 becomes the tag. The three body bytes make up the
    // received message.
    EXPECT_EQ(events, (Names{"count 0", "empty", "count 2", "begin q", "received abc 4", "complete"}));
}

TEST_F(DeferredTest, ReturnedMessagesReachTheRecallOnly)
{
    // without recall() a basic.return is dropped
    feed(bytes(BasicReturnFrame(1, 312, "NO_ROUTE", "", "nowhere"), BasicHeaderFrame(1, MetaData(), 1),
               BodyFrame(1, "x", 1)));
    EXPECT_TRUE(events.empty());
    channel->recall()
        .onReturned([&](int16_t code, const std::string &text) { record(std::to_string(code) + " " + text); })
        .onReceived([&](const Message &message, int16_t, const std::string &) {
            record("message " + message.routingKey() + " " + std::string(message.body(), message.bodySize()));
        })
        .onComplete([&] { record("complete"); });
    // The body comes in two one-byte frames and is joined into hi before onReceived runs.
    feed(bytes(BasicReturnFrame(1, 312, "NO_ROUTE", "", "nowhere"), BasicHeaderFrame(1, MetaData(), 2),
               BodyFrame(1, "h", 1), BodyFrame(1, "i", 1)));
    EXPECT_EQ(events, (Names{"312 NO_ROUTE", "message nowhere hi", "complete"}));
}

TEST_F(DeferredTest, PropertiesReachTheMetaDataCallbackAndTheMessage)
{
    MetaData properties;
    properties.setContentType("application/json; charset=utf-8");
    properties.setMessageID("a message id longer than a short string buffer");
    auto propertiesOf = [](const MetaData &meta) { return meta.contentType() + "|" + meta.messageID(); };
    const std::string expected = propertiesOf(properties);

    // one consumer assembles whole messages, the other only streams
    channel->get("q")
        .onMetaData([&](const MetaData &meta) { record("meta " + propertiesOf(meta)); })
        .onReceived([&](const Message &message, uint64_t, bool) { record("message " + propertiesOf(message)); });
    // This get has only onMetaData, so the properties are streamed without a message being
    // assembled.
    channel->get("q").onMetaData([&](const MetaData &meta) { record("streamed " + propertiesOf(meta)); });
    for (int get = 0; get < 2; ++get)
        feed(
            bytes(BasicGetOKFrame(1, 1, false, "", "q", 0), BasicHeaderFrame(1, properties, 2), BodyFrame(1, "{}", 2)));
    // The message id is longer than a short string buffer, and it survives both in the metadata
    // and in the assembled message.
    EXPECT_EQ(events, (Names{"meta " + expected, "message " + expected, "streamed " + expected}));
}
