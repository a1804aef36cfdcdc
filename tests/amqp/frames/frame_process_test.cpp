/*
 * Drives the client Connection and Channel against a FakeBroker. ReceivingConnection parses broker
 * bytes and records callback events, while the broker collects what the client writes, either as
 * raw bytes or as frame names. Reply tests make a call on the open channel, drop whatever it
 * wrote, then feed the reply and compare the events and written frames as one Answer. Connection
 * tests use Fresh and feed start, tune, open-ok and close frames in handshake order, decoding the
 * client's start-ok back through ReceivedFrame. The last group deletes the connection inside a
 * handler callback and checks that parsing stops there.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../receiving_connection.h"
#include "../wire.h"
#include "amqp/channel/channel.h"
#include "amqp/channel/connection.h"
#include "amqp/channel/deferred_cancel.h"
#include "amqp/channel/deferred_confirm.h"
#include "amqp/channel/deferred_delete.h"
#include "amqp/channel/deferred_get.h"
#include "amqp/channel/deferred_queue.h"
#include "amqp/channel/deferred_recall.h"
#include "amqp/channel/exception.h"
#include "amqp/fields/boolean_set.h"
#include "amqp/fields/byte_buffer.h"
#include "amqp/fields/table.h"
#include "amqp/frames/basic_ack_frame.h"
#include "amqp/frames/basic_cancel_frame.h"
#include "amqp/frames/basic_cancel_ok_frame.h"
#include "amqp/frames/basic_consume_frame.h"
#include "amqp/frames/basic_consume_ok_frame.h"
#include "amqp/frames/basic_deliver_frame.h"
#include "amqp/frames/basic_get_empty_frame.h"
#include "amqp/frames/basic_get_frame.h"
#include "amqp/frames/basic_get_ok_frame.h"
#include "amqp/frames/basic_nack_frame.h"
#include "amqp/frames/basic_publish_frame.h"
#include "amqp/frames/basic_qos_frame.h"
#include "amqp/frames/basic_qos_ok_frame.h"
#include "amqp/frames/basic_recover_async_frame.h"
#include "amqp/frames/basic_recover_frame.h"
#include "amqp/frames/basic_recover_ok_frame.h"
#include "amqp/frames/basic_reject_frame.h"
#include "amqp/frames/basic_return_frame.h"
#include "amqp/frames/channel_close_frame.h"
#include "amqp/frames/channel_close_ok_frame.h"
#include "amqp/frames/channel_flow_frame.h"
#include "amqp/frames/channel_flow_ok_frame.h"
#include "amqp/frames/channel_open_frame.h"
#include "amqp/frames/channel_open_ok_frame.h"
#include "amqp/frames/confirm_select_frame.h"
#include "amqp/frames/confirm_select_ok_frame.h"
#include "amqp/frames/connection_close_frame.h"
#include "amqp/frames/connection_close_ok_frame.h"
#include "amqp/frames/connection_open_frame.h"
#include "amqp/frames/connection_open_ok_frame.h"
#include "amqp/frames/connection_secure_frame.h"
#include "amqp/frames/connection_secure_ok_frame.h"
#include "amqp/frames/connection_start_frame.h"
#include "amqp/frames/connection_start_ok_frame.h"
#include "amqp/frames/connection_tune_frame.h"
#include "amqp/frames/connection_tune_ok_frame.h"
#include "amqp/frames/exchange_bind_frame.h"
#include "amqp/frames/exchange_bind_ok_frame.h"
#include "amqp/frames/exchange_declare_frame.h"
#include "amqp/frames/exchange_declare_ok_frame.h"
#include "amqp/frames/exchange_delete_frame.h"
#include "amqp/frames/exchange_delete_ok_frame.h"
#include "amqp/frames/exchange_unbind_frame.h"
#include "amqp/frames/exchange_unbind_ok_frame.h"
#include "amqp/frames/heartbeat_frame.h"
#include "amqp/frames/queue_bind_frame.h"
#include "amqp/frames/queue_bind_ok_frame.h"
#include "amqp/frames/queue_declare_frame.h"
#include "amqp/frames/queue_declare_ok_frame.h"
#include "amqp/frames/queue_delete_frame.h"
#include "amqp/frames/queue_delete_ok_frame.h"
#include "amqp/frames/queue_purge_frame.h"
#include "amqp/frames/queue_purge_ok_frame.h"
#include "amqp/frames/queue_unbind_frame.h"
#include "amqp/frames/queue_unbind_ok_frame.h"
#include "amqp/frames/received_frame.h"
#include "amqp/frames/transaction_commit_frame.h"
#include "amqp/frames/transaction_commit_ok_frame.h"
#include "amqp/frames/transaction_rollback_frame.h"
#include "amqp/frames/transaction_rollback_ok_frame.h"
#include "amqp/frames/transaction_select_frame.h"
#include "amqp/frames/transaction_select_ok_frame.h"

using namespace AMQP;
using Test::FakeBroker;
using Test::ReceivingConnection;
using Wire::hex;
using Lines = std::vector<std::string>;

namespace {

// Turns a frame into wire bytes through Test::bytes, so each case reads as the frame it sends.
std::string encode(const Frame &frame) { return Test::bytes(frame); }

// What a case does on the open channel before the broker's frame arrives;
// its callbacks write to the events.
using Request = std::function<void(ReceivingConnection &)>;

// Registers success and error callbacks that record "success" or "error <message>", then returns
// the same deferred so calls can be chained. The lambdas capture receiving by reference, so it
// must outlive the deferred.
template <typename Result> Result &succeeds(ReceivingConnection &receiving, Result &result)
{
    result.onSuccess([&receiving] { receiving.record("success"); });
    result.onError([&receiving](const char *message) { receiving.record(std::string("error ") + message); });
    return result;
}

// Wraps a channel call that returns a bare Deferred into a Request. request is copied into the
// lambda, so the case table owns it.
Request plain(std::function<Deferred &(Channel &)> request)
{
    return [request](ReceivingConnection &receiving) { succeeds(receiving, request(*receiving.channel)); };
}

// The events and the frames written in return when the broker's bytes
// follow the request on a fresh connection; the bytes must be consumed
// whole without a protocol error.
struct Answer
{
    // events are the recorded callbacks in order; written are the names of the frames the client
    // wrote in reply to the broker's bytes.
    Lines events;
    Lines written;
    // The defaulted comparison lets a case check both lists with a single EXPECT_EQ.
    bool operator==(const Answer &) const = default;
};

// Runs the request, then discards every byte written so far, including the request's own frame, so
// written holds only what the broker's bytes caused. An error or a partial parse is flagged here,
// not in each test.
Answer answer(const Request &request, const std::string &bytes)
{
    ReceivingConnection receiving;
    request(receiving);
    receiving.broker.takeBytes();
    auto result = receiving.parse(bytes);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.consumed, bytes.size());
    return {receiving.events(), receiving.broker.takeNames()};
}

// Each reply the client accepts reaches the request it answers, and
// nothing is sent in return.
TEST(MethodProcess, RepliesReachTheirRequest)
{
    // request sets up the deferred the reply should settle; log is the exact list of events
    // expected.
    struct Case
    {
        const char *name;
        Request request;
        std::string bytes;
        Lines log;
    };
    // Each row pairs a channel call with the reply that settles it. The exchange.unbind-ok row is
    // hand-written: class 40 method 51 with no arguments. The queue.declare-ok row carries a
    // message count of 80 00 00 00, which the uint32_t callback must show as 2147483648, along
    // with 3 consumers.
    const Case cases[] = {
        {"channel.flow-ok inactive",
         plain([](Channel &c) -> Deferred & { return c.pause(); }),
         encode(ChannelFlowOKFrame(1, false)),
         {"success"}},
        {"channel.flow-ok active",
         plain([](Channel &c) -> Deferred & { return c.resume(); }),
         encode(ChannelFlowOKFrame(1, true)),
         {"success"}},
        {"channel.close-ok",
         plain([](Channel &c) -> Deferred & { return c.close(); }),
         encode(ChannelCloseOKFrame(1)),
         {"success"}},
        {"exchange.declare-ok",
         plain([](Channel &c) -> Deferred & { return c.declareExchange("e"); }),
         encode(ExchangeDeclareOKFrame(1)),
         {"success"}},
        {"exchange.delete-ok",
         plain([](Channel &c) -> Deferred & { return c.removeExchange("e"); }),
         encode(ExchangeDeleteOKFrame(1)),
         {"success"}},
        {"exchange.bind-ok",
         plain([](Channel &c) -> Deferred & { return c.bindExchange("s", "t", "k"); }),
         encode(ExchangeBindOKFrame(1)),
         {"success"}},
        {"exchange.unbind-ok (51)",
         plain([](Channel &c) -> Deferred & { return c.unbindExchange("s", "t", "k"); }),
         Wire::bytes("01 00 01 00 00 00 04 00 28 00 33 CE"),
         {"success"}},
        {"queue.declare-ok, top bit of the count",
         [](ReceivingConnection &r) {
             // The callback gets the queue name from the reply, here "q", and not the empty name
             // it asked with.
             r.channel->declareQueue("").onSuccess(
                 [&r](const std::string &name, uint32_t messages, uint32_t consumers) {
                     r.record(name + " " + std::to_string(messages) + " " + std::to_string(consumers));
                 });
         },
         Wire::bytes("01 00 01 00 00 00 0E 00 32 00 0B 01 71 80 00 00 00 00 00 00 03 CE"),
         {"q 2147483648 3"}},
        {"queue.bind-ok",
         plain([](Channel &c) -> Deferred & { return c.bindQueue("e", "q", "k"); }),
         encode(QueueBindOKFrame(1)),
         {"success"}},
        {"queue.purge-ok",
         [](ReceivingConnection &r) {
             r.channel->purgeQueue("q").onSuccess(
                 [&r](uint32_t count) { r.record("purged " + std::to_string(count)); });
         },
         encode(QueuePurgeOKFrame(1, 7)),
         {"purged 7"}},
        {"queue.delete-ok",
         [](ReceivingConnection &r) {
             r.channel->removeQueue("q").onSuccess(
                 [&r](uint32_t count) { r.record("deleted " + std::to_string(count)); });
         },
         encode(QueueDeleteOKFrame(1, 9)),
         {"deleted 9"}},
        {"queue.unbind-ok",
         plain([](Channel &c) -> Deferred & { return c.unbindQueue("e", "q", "k"); }),
         encode(QueueUnbindOKFrame(1)),
         {"success"}},
        {"basic.qos-ok",
         plain([](Channel &c) -> Deferred & { return c.setQos(10); }),
         encode(BasicQosOKFrame(1)),
         {"success"}},
        {"basic.consume-ok",
         [](ReceivingConnection &r) {
             r.channel->consume("q").onSuccess([&r](const std::string &tag) { r.record("consuming " + tag); });
         },
         encode(BasicConsumeOKFrame(1, "tag")),
         {"consuming tag"}},
        {"basic.cancel-ok",
         [](ReceivingConnection &r) {
             r.channel->cancel("ctag").onSuccess([&r](const std::string &tag) { r.record("cancelled " + tag); });
         },
         encode(BasicCancelOKFrame(1, "ctag")),
         {"cancelled ctag"}},
        {"basic.cancel from the broker",
         [](ReceivingConnection &r) {
             // Consumes with tag "tag", then feeds the consume-ok so the consumer is registered
             // before the broker's cancel arrives.
             r.channel->consume("q", "tag").onCancelled([&r](const std::string &tag) { r.record("cancelled " + tag); });
             r.parse(encode(BasicConsumeOKFrame(1, "tag")));
             r.broker.takeBytes();
         },
         encode(BasicCancelFrame(1, "tag", false)),
         {"cancelled tag"}},
        {"basic.get-empty",
         [](ReceivingConnection &r) { r.channel->get("q").onEmpty([&r] { r.record("empty"); }); },
         encode(BasicGetEmptyFrame(1)),
         {"empty"}},
        {"basic.recover-ok",
         plain([](Channel &c) -> Deferred & { return c.recover(); }),
         encode(BasicRecoverOKFrame(1)),
         {"success"}},
        {"basic.get-ok",
         [](ReceivingConnection &r) {
             // Get-ok fires onCount with the reply's count (3) before onBegin with the exchange
             // and key. Delivery tag 5 and the redelivered flag do not appear among these events.
             r.channel->get("q")
                 .onCount([&r](uint32_t count) { r.record("count " + std::to_string(count)); })
                 .onBegin([&r](const std::string &e, const std::string &k) { r.record("begin " + e + " " + k); });
         },
         encode(BasicGetOKFrame(1, 5, true, "e", "k", 3)),
         {"count 3", "begin e k"}},
        {"confirm.select-ok",
         plain([](Channel &c) -> Deferred & { return c.confirmSelect(); }),
         encode(ConfirmSelectOKFrame(1)),
         {"success"}},
        {"tx.select-ok",
         plain([](Channel &c) -> Deferred & { return c.startTransaction(); }),
         encode(TransactionSelectOKFrame(1)),
         {"success"}},
        {"tx.commit-ok",
         plain([](Channel &c) -> Deferred & { return c.commitTransaction(); }),
         encode(TransactionCommitOKFrame(1)),
         {"success"}},
        {"tx.rollback-ok",
         plain([](Channel &c) -> Deferred & { return c.rollbackTransaction(); }),
         encode(TransactionRollbackOKFrame(1)),
         {"success"}},
    };
    // Besides its events, each row requires that the client writes nothing in return.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answer(c.request, c.bytes), (Answer{c.log, {}}));
    }
}

// A second Channel on the same connection is answered on channel 2, and only that channel reports
// ready.
TEST(MethodProcess, ChannelOpenOkReportsReady)
{
    ReceivingConnection receiving;
    Channel second(receiving.connection.get());
    second.onReady([&] { receiving.record("ready"); });
    // The channel.open it wrote is dropped, so the empty take() shows that open-ok causes no
    // reply.
    receiving.broker.takeBytes();
    EXPECT_EQ(receiving.parse(encode(ChannelOpenOKFrame(2))).error, "");
    EXPECT_EQ(receiving.events(), Lines{"ready"});
    EXPECT_TRUE(receiving.broker.take().empty());
}

// A frame for a channel that does not exist is dropped without a report.
TEST(MethodProcess, RepliesForAnUnknownChannelAreDropped)
{
    // Every frame is for channel 9, which was never opened. Each must be consumed whole, with no
    // error, no event and no reply.
    const std::string frames[] = {
        encode(ChannelOpenOKFrame(9)),
        encode(ChannelCloseOKFrame(9)),
        encode(QueueDeclareOKFrame(9, "q", 1, 2)),
        encode(QueuePurgeOKFrame(9, 1)),
        encode(BasicConsumeOKFrame(9, "t")),
        encode(BasicCancelFrame(9, "t", false)),
        encode(BasicGetOKFrame(9, 1, false, "", "", 0)),
        encode(BasicDeliverFrame(9, "ctag", 1, false, "", "")),
        encode(BasicReturnFrame(9, 312, "NO_ROUTE", "", "")),
        encode(BasicAckFrame(9, 1, false)),
        encode(TransactionCommitOKFrame(9)),
    };
    for (const auto &bytes : frames) {
        SCOPED_TRACE(hex(bytes));
        ReceivingConnection receiving;
        auto result = receiving.parse(bytes);
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(result.consumed, bytes.size());
        EXPECT_TRUE(receiving.events().empty());
        EXPECT_TRUE(receiving.broker.take().empty());
    }
}

// Deliveries, returns and confirms go to the receiver the channel has for
// them, and are dropped when it has none.
TEST(MethodProcess, MessageStartsAndConfirmsNeedTheirReceiver)
{
    // none adds nothing, so only what ReceivingConnection already sets up can take a frame. In
    // these rows that is its consumer on "ctag", which the first row's expected events rely on.
    const Request none = [](ReceivingConnection &) {};
    const Request recalls = [](ReceivingConnection &r) {
        r.channel->recall().onReturned(
            [&r](int16_t code, const std::string &text) { r.record("return " + std::to_string(code) + " " + text); });
    };
    // confirm feeds the confirm.select-ok itself, so the channel is in confirm mode before the ack
    // or nack arrives.
    const Request confirm = [](ReceivingConnection &r) {
        r.channel->confirmSelect()
            .onAck([&r](uint64_t tag, bool multiple) {
                r.record("ack " + std::to_string(tag) + (multiple ? " multiple" : ""));
            })
            .onNack([&r](uint64_t tag, bool multiple, bool requeue) {
                r.record("nack " + std::to_string(tag) + (multiple ? " multiple" : "") + (requeue ? " requeue" : ""));
            });
        r.parse(encode(ConfirmSelectOKFrame(1)));
    };
    struct Case
    {
        const char *name;
        std::string bytes;
        Request setup;
        Lines log;
    };
    const std::string deliver = encode(BasicDeliverFrame(1, "ctag", 5, true, "e", "k"));
    const std::string returned = encode(BasicReturnFrame(1, 312, "NO_ROUTE", "e", "k"));
    const std::string ack = encode(BasicAckFrame(1, UINT64_MAX, true));
    const std::string nack = encode(BasicNackFrame(1, 5, true, false));
    // The nack row shows how the flags print: multiple true adds " multiple" and requeue false
    // adds nothing, giving "nack 5 multiple". The ack row uses UINT64_MAX, which must print in
    // full.
    const Case cases[] = {
        {"deliver to its consumer", deliver, none, {"begin e k"}},
        {"deliver to another tag", encode(BasicDeliverFrame(1, "other", 5, true, "e", "k")), none, {}},
        {"return to its recall", returned, recalls, {"return 312 NO_ROUTE"}},
        {"return without recall", returned, none, {}},
        {"ack in confirm mode", ack, confirm, {"ack 18446744073709551615 multiple"}},
        {"ack without confirm mode", ack, none, {}},
        {"nack in confirm mode", nack, confirm, {"nack 5 multiple"}},
        {"nack without confirm mode", nack, none, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answer(c.setup, c.bytes), (Answer{c.log, {}}));
    }
}

TEST(MethodProcess, BrokerChannelCloseIsAnsweredFirstThenReported)
{
    ReceivingConnection receiving;
    receiving.channel->onError([&](const char *message) {
        // the close-ok is already on its way when the error is reported
        EXPECT_EQ(hex(receiving.broker.takeBytes()), "01 00 01 00 00 00 04 00 14 00 29 CE");
        receiving.record(message);
    });
    // A close with code 404, class 50 and method 10 reports only its text to onError.
    auto result = receiving.parse(encode(ChannelCloseFrame(1, 404, "NOT_FOUND - no queue", 50, 10)));
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(receiving.events(), Lines{"NOT_FOUND - no queue"});
    // After the broker's close, the channel refuses further use.
    EXPECT_FALSE(receiving.channel->usable());
}

TEST(MethodProcess, BrokerChannelCloseOnAnUnknownChannelIsStillAnswered)
{
    ReceivingConnection receiving;
    // Channel 7 was never opened, yet the client still answers with a close-ok on channel 7, and
    // no event is raised.
    auto result = receiving.parse(encode(ChannelCloseFrame(7, 404, "gone", 0, 0)));
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(hex(receiving.broker.takeBytes()), "01 00 07 00 00 00 04 00 14 00 29 CE");
    EXPECT_TRUE(receiving.events().empty());
}

// A fresh connection past its protocol header, ready for the broker's start.
struct Fresh
{
    // The connection uses broker as its handler, logs in as guest with password secret, and opens
    // the given vhost. Whatever the constructor wrote is discarded, so the next takeBytes sees
    // only replies.
    explicit Fresh(const std::string &vhost = "/")
        : connection(std::make_unique<Connection>(&broker, Login("guest", "secret"), vhost))
    {
        broker.takeBytes();
    }
    // Passes the bytes to FakeBroker::feed for this connection and returns its result; these tests
    // ignore that result.
    size_t feed(const std::string &bytes) { return FakeBroker::feed(*connection, bytes); }

    // broker is declared before connection, so it is built first, is complete when its address is
    // passed, and is destroyed after the connection.
    FakeBroker broker;
    std::unique_ptr<Connection> connection;
};

// The start-ok the client wrote, decoded back.
std::unique_ptr<ConnectionStartOKFrame> startOk(FakeBroker &broker, std::string &bytes)
{
    // bytes belongs to the caller, so the buffer reads from the caller's string. The two uint16
    // reads consume the class and method ids, which the ConnectionStartOKFrame constructor expects
    // to have been read already.
    bytes = broker.takeBytes();
    ByteBuffer buffer(bytes.data(), bytes.size());
    ReceivedFrame received(buffer, 0);
    EXPECT_EQ(received.nextUint16(), ConnectionFrame::classNumber);
    EXPECT_EQ(received.nextUint16(), ConnectionStartOKFrame::methodNumber);
    return std::make_unique<ConnectionStartOKFrame>(received);
}

// Start-ok carries the handler's entries and the defaults it left out.
TEST(ConnectionProcess, StartAnswersWithClientPropertiesAndPlainLogin)
{
    Fresh fresh;
    // The handler's properties are set after the connection exists but before start arrives. The
    // broker's product is also expected to reach serverProperties unchanged.
    fresh.broker.clientProperties.set("product", LongStringField("mine"));
    fresh.broker.clientProperties.set("capabilities", Table());
    Table server;
    server.set("product", LongStringField("broker"));
    fresh.feed(encode(ConnectionStartFrame(0, 9, server, "PLAIN", "en_US")));
    EXPECT_EQ(static_cast<const std::string &>(fresh.broker.serverProperties.get("product")), "broker");

    std::string bytes;
    auto frame = startOk(fresh.broker, bytes);
    EXPECT_EQ(frame->mechanism(), "PLAIN");
    // The response holds 13 bytes: NUL, "guest", NUL and "secret". The explicit length keeps the
    // leading NUL from ending the literal.
    EXPECT_EQ(frame->response(), std::string("\0guest\0secret", 13));
    EXPECT_EQ(frame->locale(), "en_US");
    const Table &client = frame->properties();
    EXPECT_EQ(static_cast<const std::string &>(client.get("product")), "mine");
    EXPECT_EQ(static_cast<const Table &>(client.get("capabilities")).keys().size(), 0u);
    for (const char *key : {"version", "platform", "copyright", "information"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(client.contains(key));
    }
}

TEST(ConnectionProcess, StartAnnouncesTheCapabilitiesByDefault)
{
    Fresh fresh;
    fresh.feed(encode(ConnectionStartFrame(0, 9, Table(), "PLAIN", "en_US")));
    std::string bytes;
    auto frame = startOk(fresh.broker, bytes);
    // Without handler properties, capabilities holds the two defaults in this order.
    // consumer_cancel_notify must be a BooleanSet, or the reference dynamic_cast throws
    // std::bad_cast.
    const Table &capabilities = frame->properties().get("capabilities");
    EXPECT_EQ(capabilities.keys(),
              (std::vector<std::string>{"authentication_failure_close", "consumer_cancel_notify"}));
    EXPECT_TRUE(dynamic_cast<const BooleanSet &>(capabilities.get("consumer_cancel_notify")).get(0));
    EXPECT_EQ(static_cast<const std::string &>(frame->properties().get("product")), "Zorvane AMQP library");
}

TEST(ConnectionProcess, TuneEchoesTheLimitsWithTheHandlersIntervalThenOpens)
{
    // The vhost "prod" goes into the connection.open that follows tune-ok. heartbeat 30 is the
    // handler's answer to the broker's 60.
    Fresh fresh("prod");
    fresh.broker.heartbeat = 30;
    fresh.feed(encode(ConnectionStartFrame(0, 9, Table(), "PLAIN", "en_US")));
    // Discards the start-ok, so only the replies to tune are compared.
    fresh.broker.takeBytes();
    fresh.feed(encode(ConnectionTuneFrame(2047, 131072, 60)));
    // Tune-ok carries 07 FF = 2047 channels, 00 02 00 00 = 131072 frame max and 00 1E = 30
    // seconds. Connection.open follows with size 11: class and method, "prod" as a short string,
    // an empty short string and a zero bits byte.
    EXPECT_EQ(hex(fresh.broker.takeBytes()), "01 00 00 00 00 00 0C 00 0A 00 1F 07 FF 00 02 00 00 00 1E CE "
                                             "01 00 00 00 00 00 0B 00 0A 00 28 04 70 72 6F 64 00 00 CE");
    // The connection keeps the broker's frame max of 131072.
    EXPECT_EQ(fresh.connection->maxFrame(), 131072u);
}

// A handler that destroys the connection while it is being called: the
// frame stops without touching it again (checked by the sanitizers).
TEST(ConnectionProcess, ConnectionDestroyedInACallbackStopsTheFrame)
{
    // event is the broker hook name at which the connection is reset; written is the single frame
    // name expected before the reset, or empty when none is.
    struct Case
    {
        const char *name;
        const char *event;
        std::string bytes;
        const char *written;
    };
    const std::string start = encode(ConnectionStartFrame(0, 9, Table(), "PLAIN", "en_US"));
    // Deleting the connection during heartbeat negotiation, or while it asks for properties, stops
    // it before any reply. Deleting it in the data write of tune-ok or close-ok leaves exactly
    // that frame written.
    const Case cases[] = {
        {"negotiating the heartbeat", "negotiate", encode(ConnectionTuneFrame(0, 0, 60)), ""},
        {"writing tune-ok", "data", encode(ConnectionTuneFrame(0, 0, 60)), "connection.tune-ok"},
        {"asked for the client properties", "properties", start, ""},
        {"answering the broker's close", "data", encode(ConnectionCloseFrame(320, "forced", 0, 0)),
         "connection.close-ok"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fresh fresh;
        // Every case but the start case needs the start handshake done first, so tune and close
        // are handled normally; the start-ok is dropped.
        if (c.bytes != start) {
            fresh.feed(start);
            fresh.broker.takeBytes();
        }
        const std::string event = c.event;
        // The hook captures fresh and event by reference, and both outlive the parse. Resetting
        // the unique_ptr deletes the connection inside the callback.
        fresh.broker.hook = [&](const std::string &happened) {
            if (happened == event) fresh.connection.reset();
        };
        // the bytes and a heartbeat behind them, which must stay unread
        std::string data = c.bytes + encode(HeartbeatFrame());
        ByteBuffer buffer(data.data(), data.size());
        // parse is called through the pointer that gets reset during the call; the test requires
        // that parse returns without using the connection again.
        size_t consumed = fresh.connection->parse(buffer);
        EXPECT_FALSE(fresh.connection);
        // The appended heartbeat must stay unconsumed, which shows that parsing stopped at the
        // callback.
        EXPECT_LT(consumed, data.size());
        auto written = fresh.broker.takeNames();
        EXPECT_EQ(written.size(), std::string(c.written).empty() ? 0u : 1u);
        if (!written.empty()) {
            EXPECT_EQ(written[0], c.written);
        }
        // No ready, closed or error event may follow the deletion.
        EXPECT_TRUE(fresh.broker.events.empty());
    }
}

TEST(ConnectionProcess, OpenOkAndCloseOkReachTheHandler)
{
    Fresh fresh;
    // Start and tune arrive in one chunk. takeBytes drops the start-ok, tune-ok and open they
    // cause.
    fresh.feed(encode(ConnectionStartFrame(0, 9, Table(), "PLAIN", "en_US")) + encode(ConnectionTuneFrame(0, 4096, 0)));
    fresh.broker.takeBytes();
    fresh.feed(encode(ConnectionOpenOKFrame()));
    // close() returns true and writes connection.close. The close-ok then reports closed, after
    // the ready from open-ok.
    EXPECT_TRUE(fresh.connection->close());
    EXPECT_EQ(fresh.broker.takeNames(), Lines{"connection.close"});
    fresh.feed(encode(ConnectionCloseOKFrame()));
    EXPECT_EQ(fresh.broker.events, (Lines{"ready", "closed"}));
    // The final empty take() shows that the close-ok is not answered.
    EXPECT_TRUE(fresh.broker.take().empty());
}

TEST(ConnectionProcess, BrokerCloseIsAnsweredThenReportedAsError)
{
    ReceivingConnection receiving;
    auto result = receiving.parse(encode(ConnectionCloseFrame(320, "CONNECTION_FORCED", 0, 0)));
    // The close-ok is written on channel 0, and the broker's text comes back as the parse result's
    // error.
    EXPECT_EQ(hex(receiving.broker.takeBytes()), "01 00 00 00 00 00 04 00 0A 00 33 CE");
    EXPECT_EQ(result.error, "CONNECTION_FORCED");
}

}
