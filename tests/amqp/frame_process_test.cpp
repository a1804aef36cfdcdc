/*
 * Feeds encoded broker frames to a ConnectionImpl through Recording::receive and checks what the
 * connection did. Recording::state().log holds each handler or channel call in order, with the
 * channel id in front for channel calls. Recording::state().sent holds each frame the connection
 * wrote, as one hex line per frame. Recording::reset must run before each ConnectionImpl is built,
 * because the state is shared by every test and carries the channel list, per-channel setups and
 * handler answers that the connection meets. The cases cover replies routed to a channel, frames
 * for unknown channels, deliveries and confirms that need a receiver, broker closes and the
 * connection handshake.
 */
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>
#include "amqp/byte_buffer.h"
#include "amqp/exception.h"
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
#include "amqp/frames/transaction_commit_frame.h"
#include "amqp/frames/transaction_commit_ok_frame.h"
#include "amqp/frames/transaction_rollback_frame.h"
#include "amqp/frames/transaction_rollback_ok_frame.h"
#include "amqp/frames/transaction_select_frame.h"
#include "amqp/frames/transaction_select_ok_frame.h"
#include "amqp/received_frame.h"
#include "hex.h"
#include "recording.h"

using namespace AMQP;
using Recording::encode;
using Testing::hex;
using Testing::unhex;
using Lines = std::vector<std::string>;

namespace {

// What each reply the client accepts hands to its channel.
TEST(MethodProcess, RepliesReachTheirChannel)
{
    // One row per reply: a trace name, the frame bytes, and the exact calls expected. The whole
    // log is compared, so an extra call or a reordered call fails the row.
    struct Case
    {
        const char *name;
        std::string bytes;
        Lines log;
    };
    // Most rows build their bytes with encode, so the encoder and the decoder must agree; two rows
    // are hand-written hex to pin exact values. The exchange.unbind-ok row spells class 40 (00 28)
    // method 51 (00 33) with an empty payload of size 4. The queue.declare-ok row sets the message
    // count to 80 00 00 00, which must be read as unsigned 32-bit 2147483648, not as a negative
    // number. basic.get-ok is the only row that makes two calls: first count 3, tag 5 and
    // redelivered, then the exchange and key.
    const Case cases[] = {
        {"channel.open-ok", encode(ChannelOpenOKFrame(1)), {"1 reportReady()"}},
        {"channel.flow-ok inactive", encode(ChannelFlowOKFrame(1, false)), {"1 reportSuccess()"}},
        {"channel.flow-ok active", encode(ChannelFlowOKFrame(1, true)), {"1 reportSuccess()"}},
        {"channel.close-ok", encode(ChannelCloseOKFrame(1)), {"1 reportClosed()"}},
        {"exchange.declare-ok", encode(ExchangeDeclareOKFrame(1)), {"1 reportSuccess()"}},
        {"exchange.delete-ok", encode(ExchangeDeleteOKFrame(1)), {"1 reportSuccess()"}},
        {"exchange.bind-ok", encode(ExchangeBindOKFrame(1)), {"1 reportSuccess()"}},
        {"exchange.unbind-ok (51)", unhex("01 00 01 00 00 00 04 00 28 00 33 CE"), {"1 reportSuccess()"}},
        {"queue.declare-ok, top bit of the count",
         unhex("01 00 01 00 00 00 0E 00 32 00 0B 01 71 80 00 00 00 00 00 00 03 CE"),
         {"1 reportSuccess(q, 2147483648, 3)"}},
        {"queue.bind-ok", encode(QueueBindOKFrame(1)), {"1 reportSuccess()"}},
        {"queue.purge-ok", encode(QueuePurgeOKFrame(1, 7)), {"1 reportSuccess(7)"}},
        {"queue.delete-ok", encode(QueueDeleteOKFrame(1, 9)), {"1 reportSuccess(9)"}},
        {"queue.unbind-ok", encode(QueueUnbindOKFrame(1)), {"1 reportSuccess()"}},
        {"basic.qos-ok", encode(BasicQosOKFrame(1)), {"1 reportSuccess()"}},
        {"basic.consume-ok", encode(BasicConsumeOKFrame(1, "tag")), {"1 reportSuccess(tag)"}},
        {"basic.cancel-ok", encode(BasicCancelOKFrame(1, "tag")), {"1 reportSuccess(tag)"}},
        {"basic.cancel from the broker", encode(BasicCancelFrame(1, "tag", false)), {"1 reportCancelled(tag)"}},
        {"basic.get-empty", encode(BasicGetEmptyFrame(1)), {"1 reportSuccess()"}},
        {"basic.recover-ok", encode(BasicRecoverOKFrame(1)), {"1 reportSuccess()"}},
        {"basic.get-ok", encode(BasicGetOKFrame(1, 5, true, "e", "k", 3)),
         {"1 reportSuccess(3, 5, true)", "1 initialize(e, k)"}},
        {"confirm.select-ok", encode(ConfirmSelectOKFrame(1)), {"1 reportSuccess()"}},
        {"tx.select-ok", encode(TransactionSelectOKFrame(1)), {"1 reportSuccess()"}},
        {"tx.commit-ok", encode(TransactionCommitOKFrame(1)), {"1 reportSuccess()"}},
        {"tx.rollback-ok", encode(TransactionRollbackOKFrame(1)), {"1 reportSuccess()"}},
    };
    // Each row starts from a reset with only channel 1 present, so no state leaks from row to row.
    // receive must return true, and nothing may be written, because none of these replies needs an
    // answer.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Recording::reset({1});
        ConnectionImpl connection;
        EXPECT_TRUE(Recording::receive(connection, c.bytes));
        EXPECT_EQ(Recording::state().log, c.log);
        EXPECT_TRUE(Recording::state().sent.empty());
    }
}

// A frame for a channel that does not exist is dropped without a report.
TEST(MethodProcess, RepliesForAnUnknownChannelAreDropped)
{
    // Every frame targets channel 9, while reset({1}) creates only channel 1. The list mixes plain
    // replies, replies with arguments, message starts and confirms, so each dispatch path must
    // drop the frame with receive returning false and no log entry.
    const std::string frames[] = {
        encode(ChannelOpenOKFrame(9)),         encode(ChannelCloseOKFrame(9)),
        encode(QueueDeclareOKFrame(9, "q", 1, 2)), encode(QueuePurgeOKFrame(9, 1)),
        encode(BasicConsumeOKFrame(9, "t")),       encode(BasicCancelFrame(9, "t", false)),
        encode(BasicGetOKFrame(9, 1, false, "", "", 0)),
        encode(BasicDeliverFrame(9, "t", 1, false, "", "")),
        encode(BasicReturnFrame(9, 312, "NO_ROUTE", "", "")),
        encode(BasicAckFrame(9, 1, false)),        encode(TransactionCommitOKFrame(9)),
    };
    for (const auto &bytes : frames) {
        SCOPED_TRACE(hex(bytes));
        Recording::reset({1});
        ConnectionImpl connection;
        EXPECT_FALSE(Recording::receive(connection, bytes));
        EXPECT_TRUE(Recording::state().log.empty());
    }
}

// Deliveries, returns and confirms go to the receiver the channel has for
// them, and are dropped when it has none.
TEST(MethodProcess, MessageStartsAndConfirmsNeedTheirReceiver)
{
    // setup is copied into the channel's slot before the connection is built. result is what
    // receive must return: true only when a receiver took the frame.
    struct Case
    {
        const char *name;
        std::string bytes;
        Recording::ChannelSetup setup;
        bool result;
        Lines log;
    };
    // There are four setups: none has no receiver, consumer knows the tag "tag", recalls accepts
    // returned messages, and confirm puts the channel in confirm mode.
    Recording::ChannelSetup none, consumer, recalls, confirm;
    consumer.consumers = {"tag"};
    recalls.recalls = true;
    confirm.confirm = true;
    const std::string deliver = encode(BasicDeliverFrame(1, "tag", 5, true, "e", "k"));
    const std::string returned = encode(BasicReturnFrame(1, 312, "NO_ROUTE", "e", "k"));
    // A delivery tag of all ones must keep its full 64 bits through decoding; it is logged as
    // 18446744073709551615.
    const std::string ack = encode(BasicAckFrame(1, UINT64_MAX, true));
    const std::string nack = encode(BasicNackFrame(1, 5, true, false));
    // A delivery for "other" is dropped even though the channel has a consumer, because the
    // consumer is matched by its tag and not by the channel.
    const Case cases[] = {
        {"deliver to its consumer", deliver, consumer, true, {"deliver tag 5 redelivered e k"}},
        {"deliver without consumer", deliver, none, false, {}},
        {"deliver to another tag", encode(BasicDeliverFrame(1, "other", 5, true, "e", "k")), consumer, false, {}},
        {"return to its recall", returned, recalls, true, {"1 return(312, NO_ROUTE, e, k)"}},
        {"return without recall", returned, none, false, {}},
        {"ack in confirm mode", ack, confirm, true, {"1 ack(18446744073709551615, true)"}},
        {"ack without confirm mode", ack, none, false, {}},
        {"nack in confirm mode", nack, confirm, true, {"1 nack(5, true, false)"}},
        {"nack without confirm mode", nack, none, false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // reset returns the shared state, so its setups map can be changed in the same statement
        // before the connection exists.
        Recording::reset({1}).setups[1] = c.setup;
        ConnectionImpl connection;
        EXPECT_EQ(Recording::receive(connection, c.bytes), c.result);
        EXPECT_EQ(Recording::state().log, c.log);
    }
}

// The close-ok (class 20 method 41, 00 14 00 29, on channel 1) must already be in sent when
// reportError is logged. Of the close's code 404 and the class and method ids 50 and 10, none
// reaches the log; only the text and a true flag do.
TEST(MethodProcess, BrokerChannelCloseIsAnsweredFirstThenReported)
{
    Recording::reset({1});
    ConnectionImpl connection;
    EXPECT_TRUE(Recording::receive(connection, encode(ChannelCloseFrame(1, 404, "NOT_FOUND - no queue", 50, 10))));
    EXPECT_EQ(Recording::state().sent, Lines{"01 00 01 00 00 00 04 00 14 00 29 CE"});
    EXPECT_EQ(Recording::state().log, Lines{"1 reportError(NOT_FOUND - no queue, true)"});
}

// Channel 7 does not exist, yet a close-ok for channel 7 is still written. With the send set to
// fail, receive returns false, and no channel call is logged.
TEST(MethodProcess, BrokerChannelCloseOnAnUnknownChannelIsStillAnswered)
{
    Recording::reset({1}).sendResult = false;
    ConnectionImpl connection;
    EXPECT_FALSE(Recording::receive(connection, encode(ChannelCloseFrame(7, 404, "gone", 0, 0))));
    EXPECT_EQ(Recording::state().sent, Lines{"01 00 07 00 00 00 04 00 14 00 29 CE"});
    EXPECT_TRUE(Recording::state().log.empty());
}

// Start-ok carries the handler's entries and the defaults it left out.
TEST(ConnectionProcess, StartAnswersWithClientPropertiesAndPlainLogin)
{
    // reset() is called with no channel list. The handler's own properties are set before the
    // connection exists, so start-ok can merge them with the defaults.
    auto &state = Recording::reset();
    state.handlerProperties.set("product", LongStringField("mine"));
    state.handlerProperties.set("capabilities", Table());
    ConnectionImpl connection;
    Table server;
    server.set("product", LongStringField("broker"));
    // The server's table reaches the connection with the start frame; the only handler call logged
    // is setProtocolOk.
    EXPECT_TRUE(Recording::receive(connection, encode(ConnectionStartFrame(0, 9, server, "PLAIN", "en_US"))));
    EXPECT_EQ(state.log, Lines{"setProtocolOk(23)"});
    ASSERT_EQ(state.sent.size(), 1u);

    // The single sent line is turned back into bytes and decoded. The two uint16 reads consume the
    // class and method ids, so ConnectionStartOKFrame is built from the arguments that follow
    // them.
    std::string bytes = unhex(state.sent[0]);
    ByteBuffer buffer(bytes.data(), bytes.size());
    ReceivedFrame received(buffer, 0);
    ASSERT_EQ(received.nextUint16(), ConnectionFrame::classNumber);
    ASSERT_EQ(received.nextUint16(), ConnectionStartOKFrame::methodNumber);
    ConnectionStartOKFrame startOk(received);
    EXPECT_EQ(startOk.mechanism(), "PLAIN");
    // The PLAIN response is a NUL, the user, a NUL and the password: 1 + 5 + 1 + 6 = 13 bytes. The
    // length must be given, or the leading NUL would end the literal at zero bytes.
    EXPECT_EQ(startOk.response(), std::string("\0guest\0secret", 13));
    EXPECT_EQ(startOk.locale(), "en_US");
    // The handler's product and its empty capabilities table take the place of the defaults, while
    // the four keys the handler left out are still filled in.
    const Table &client = startOk.properties();
    EXPECT_EQ(static_cast<const std::string &>(client.get("product")), "mine");
    EXPECT_EQ(static_cast<const Table &>(client.get("capabilities")).keys().size(), 0u);
    for (const char *key : {"version", "platform", "copyright", "information"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(client.contains(key));
    }
}

// No handler properties are set, so the capabilities table comes from the defaults alone.
TEST(ConnectionProcess, StartAnnouncesTheCapabilitiesByDefault)
{
    auto &state = Recording::reset();
    ConnectionImpl connection;
    Recording::receive(connection, encode(ConnectionStartFrame(0, 9, Table(), "PLAIN", "en_US")));
    ASSERT_EQ(state.sent.size(), 1u);
    std::string bytes = unhex(state.sent[0]);
    ByteBuffer buffer(bytes.data(), bytes.size());
    ReceivedFrame received(buffer, 0);
    received.nextUint16();
    received.nextUint16();
    ConnectionStartOKFrame startOk(received);
    // The default capabilities come back in this order. consumer_cancel_notify is read as bit 0 of
    // a BooleanSet; the reference dynamic_cast throws std::bad_cast if the field has any other
    // type.
    const Table &capabilities = startOk.properties().get("capabilities");
    EXPECT_EQ(capabilities.keys(), (std::vector<std::string>{"authentication_failure_close", "consumer_cancel_notify"}));
    EXPECT_TRUE(dynamic_cast<const BooleanSet &>(capabilities.get("consumer_cancel_notify")).get(0));
    EXPECT_EQ(static_cast<const std::string &>(startOk.properties().get("product")), "Zorvane AMQP library");
}

// Tune-ok echoes channel max 2047 (07 FF) and frame max 131072 (00 02 00 00), but puts the
// handler's 30 (00 1E) in place of the broker's 60. The log shows setHeartbeat still receives the
// broker's 60. Connection.open follows, with "prod" as a short string (04 and four bytes) and a
// payload size of 11.
TEST(ConnectionProcess, TuneEchoesTheLimitsWithTheHandlersIntervalThenOpens)
{
    auto &state = Recording::reset();
    state.heartbeatAnswer = 30;
    state.vhost = "prod";
    ConnectionImpl connection;
    EXPECT_TRUE(Recording::receive(connection, encode(ConnectionTuneFrame(2047, 131072, 60))));
    EXPECT_EQ(state.log, (Lines{"setCapacity(2047, 131072)", "setHeartbeat(60)"}));
    EXPECT_EQ(state.sent, (Lines{"01 00 00 00 00 00 0C 00 0A 00 1F 07 FF 00 02 00 00 00 1E CE",
                                 "01 00 00 00 00 00 0B 00 0A 00 28 04 70 72 6F 64 00 00 CE"}));
}

// A handler that destroys the connection while it is being called: the
// frame stops without touching it again (checked by the sanitizers).
TEST(ConnectionProcess, ConnectionDestroyedInACallbackStopsTheFrame)
{
    // operation names the handler call during which the connection is deleted; sent and log are
    // what must have happened up to that point.
    struct Case
    {
        const char *operation;
        std::string bytes;
        size_t sent;
        Lines log;
    };
    // Deleting the connection during setHeartbeat leaves tune-ok unsent. Deleting it during send
    // still counts the frame being sent, giving 1. Deleting it while close-ok is being sent means
    // reportError is never logged.
    const Case cases[] = {
        {"setHeartbeat", encode(ConnectionTuneFrame(0, 0, 60)), 0, {"setCapacity(0, 0)", "setHeartbeat(60)"}},
        {"send", encode(ConnectionTuneFrame(0, 0, 60)), 1, {"setCapacity(0, 0)", "setHeartbeat(60)"}},
        {"setProtocolOk", encode(ConnectionStartFrame(0, 9, Table(), "PLAIN", "en_US")), 0, {"setProtocolOk(4)"}},
        {"send", encode(ConnectionCloseFrame(320, "forced", 0, 0)), 1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.operation);
        auto &state = Recording::reset();
        // The connection is on the heap so the recording handler can delete it in the call named
        // by destroyIn. The test expects that handler to clear heapConnection afterwards.
        state.destroyIn = c.operation;
        state.heapConnection = new ConnectionImpl;
        // receive must return false once the connection has been deleted in mid-frame.
        EXPECT_FALSE(Recording::receive(*state.heapConnection, c.bytes));
        EXPECT_EQ(state.heapConnection, nullptr);
        EXPECT_EQ(state.sent.size(), c.sent);
        EXPECT_EQ(state.log, c.log);
    }
}

// Open-ok and close-ok need no answer; each only makes the connection's own report call.
TEST(ConnectionProcess, OpenOkAndCloseOkReachTheConnection)
{
    auto &state = Recording::reset();
    ConnectionImpl connection;
    EXPECT_TRUE(Recording::receive(connection, encode(ConnectionOpenOKFrame())));
    EXPECT_TRUE(Recording::receive(connection, encode(ConnectionCloseOKFrame())));
    EXPECT_EQ(state.log, (Lines{"setReady()", "reportClosed()"}));
    EXPECT_TRUE(state.sent.empty());
}

// The close-ok for a connection close is class 10 method 51 on channel 0. It is written before
// reportError logs the broker's text.
TEST(ConnectionProcess, BrokerCloseIsAnsweredThenReportedAsError)
{
    auto &state = Recording::reset({1});
    ConnectionImpl connection;
    EXPECT_TRUE(Recording::receive(connection, encode(ConnectionCloseFrame(320, "CONNECTION_FORCED", 0, 0))));
    EXPECT_EQ(state.sent, Lines{"01 00 00 00 00 00 04 00 0A 00 33 CE"});
    EXPECT_EQ(state.log, Lines{"reportError(CONNECTION_FORCED)"});
}

}
