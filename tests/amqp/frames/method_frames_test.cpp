/*
 * Exercises AMQP method frames in both directions: each client request is built, written, and
 * checked byte for byte against its hex; it is then read back through its class's decoding
 * constructor and written again. Every expected frame starts with type octet 01, a 16-bit channel,
 * a 32-bit payload size, a class id and a method id, and ends with CE. The refusal tests feed
 * bytes to a ReceivingConnection and check the exact error text, that nothing was consumed, and
 * that no event was raised. The case table from requests() is shared by two tests, so the refusal
 * test's set of accepted names must match the case names exactly.
 */
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "../receiving_connection.h"
#include "../wire.h"
#include "amqp/channel/exception.h"
#include "amqp/fields/byte_buffer.h"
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
#include "amqp/frames/copied_buffer.h"
#include "amqp/frames/exchange_bind_frame.h"
#include "amqp/frames/exchange_bind_ok_frame.h"
#include "amqp/frames/exchange_declare_frame.h"
#include "amqp/frames/exchange_declare_ok_frame.h"
#include "amqp/frames/exchange_delete_frame.h"
#include "amqp/frames/exchange_delete_ok_frame.h"
#include "amqp/frames/exchange_unbind_frame.h"
#include "amqp/frames/exchange_unbind_ok_frame.h"
#include "amqp/frames/protocol_header_frame.h"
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
using Test::ReceivingConnection;
using Wire::hex;

namespace {

// Returns the whole written frame, header and end octet included, so each hex expectation covers
// the frame's layout as well as its fields.
std::string encode(const Frame &frame) { return Test::bytes(frame); }

}

namespace {

// Decodes the bytes with the class's own decoding constructor (the cursor
// after the two ids, as the dispatch leaves it) and writes the result again:
// equal bytes mean every field came back equal.
template <typename F> std::string reencode(const std::string &bytes)
{
    // The buffer views the caller's string, which outlives every use here because the frame F is
    // built and written before the function returns.
    ByteBuffer buffer(bytes.data(), bytes.size());
    ReceivedFrame received(buffer, 0);
    received.nextUint16();
    received.nextUint16();
    // Writing the decoded frame again lets the caller compare it with the same expected hex, so a
    // field read at the wrong width or left unread shows up as a byte difference.
    return encode(F(received));
}

// The single entry is written as 00 00 00 08 01 61 53 00 00 00 01 62: a four-octet table length of
// 8, then the key as a short string, the type octet and the value as a long string.
Table oneEntry()
{
    Table table;
    table.set("a", LongStringField("b"));
    return table;
}

// Eight FF octets are UINT64_MAX written big-endian, which checks that a delivery tag keeps all 64
// bits.
const std::string max64 = "FF FF FF FF FF FF FF FF";

// A real connection with channels 1 and 2 open refuses the bytes with the
// text, consuming nothing and reporting nothing to the channels' receivers.
void expectRefused(const std::string &bytes, const std::string &text)
{
    // A fresh connection per call keeps the events from earlier cases out of this check.
    ReceivingConnection receiving;
    receiving.openChannel();
    // A refused frame must consume 0 bytes, so the whole frame remains for the caller rather than
    // being partly skipped.
    auto result = receiving.parse(bytes);
    EXPECT_EQ(result.error, text);
    EXPECT_EQ(result.consumed, 0u);
    EXPECT_TRUE(receiving.events().empty());
}

// One row of the request table: how to build the frame, how to read its bytes back as the same
// class, the bytes it must produce and the synchronous flag it must report.
struct EncodeCase
{
    const char *name;
    // Called afresh in each test, so every test works on its own new frame.
    std::function<std::unique_ptr<MethodFrame>()> build;
    // Points at the reencode instantiation for the built class, so the bytes are decoded by that
    // class's own constructor.
    std::string (*reencode)(const std::string &);
    std::string hex;
    bool synchronous;
};

// The lambda copies the arguments, so build() can be called any number of times and each call
// constructs the frame from the same values.
template <typename F, typename... A> EncodeCase encodes(const char *name, std::string hex, bool synchronous, A... args)
{
    return {name, [=] { return std::make_unique<F>(args...); }, &reencode<F>, hex, synchronous};
}

// Every request the client sends, as the client writes it.
const std::vector<EncodeCase> &requests()
{
    // Built once on first use and shared by reference. For example, channel.open writes size 5
    // (class 2 + method 2 + one reserved octet). In exchange.declare, bits 0A are durable (bit 1)
    // plus internal (bit 3), and 11 is passive (bit 0) plus no-wait (bit 4). Because no-wait cases
    // expect no reply, they expect synchronous false.
    static const std::vector<EncodeCase> cases = {
        encodes<ChannelOpenFrame>("channel.open", "01 00 01 00 00 00 05 00 14 00 0A 00 CE", true, 1),
        encodes<ChannelFlowFrame>("channel.flow", "01 00 01 00 00 00 05 00 14 00 14 01 CE", true, 1, true),
        encodes<ChannelCloseFrame>("channel.close", "01 00 01 00 00 00 0B 00 14 00 28 00 00 00 00 00 00 00 CE", true, 1,
                                   0, std::string(), 0, 0),
        encodes<ExchangeDeclareFrame>(
            "exchange.declare durable internal",
            "01 00 01 00 00 00 14 00 28 00 0A 00 00 02 65 78 05 74 6F 70 69 63 0A 00 00 00 00 CE", true, 1,
            std::string("ex"), std::string("topic"), false, true, false, true, false, Table()),
        encodes<ExchangeDeclareFrame>("exchange.declare passive no-wait",
                                      "01 00 01 00 00 00 0D 00 28 00 0A 00 00 00 00 11 00 00 00 00 CE", false, 1,
                                      std::string(), std::string(), true, false, false, false, true, Table()),
        encodes<ExchangeDeleteFrame>("exchange.delete if-unused",
                                     "01 00 02 00 00 00 0A 00 28 00 14 00 00 02 65 78 01 CE", true, 2,
                                     std::string("ex"), true, false),
        encodes<ExchangeDeleteFrame>("exchange.delete no-wait", "01 00 02 00 00 00 0A 00 28 00 14 00 00 02 65 78 02 CE",
                                     false, 2, std::string("ex"), false, true),
        encodes<ExchangeBindFrame>("exchange.bind",
                                   "01 00 01 00 00 00 11 00 28 00 1E 00 00 01 64 01 73 01 6B 00 00 00 00 00 CE", true,
                                   1, std::string("d"), std::string("s"), std::string("k"), false, Table()),
        encodes<ExchangeUnbindFrame>("exchange.unbind",
                                     "01 00 01 00 00 00 11 00 28 00 28 00 00 01 64 01 73 01 6B 01 00 00 00 00 CE",
                                     false, 1, std::string("d"), std::string("s"), std::string("k"), true, Table()),
        encodes<QueueDeclareFrame>(
            "queue.declare durable auto-delete with a table",
            "01 00 01 00 00 00 15 00 32 00 0A 00 00 01 71 0A 00 00 00 08 01 61 53 00 00 00 01 62 CE", true, 1,
            std::string("q"), false, true, false, true, false, oneEntry()),
        encodes<QueueDeclareFrame>("queue.declare exclusive no-wait",
                                   "01 00 01 00 00 00 0C 00 32 00 0A 00 00 00 14 00 00 00 00 CE", false, 1,
                                   std::string(), false, false, true, false, true, Table()),
        encodes<QueueBindFrame>("queue.bind",
                                "01 00 01 00 00 00 11 00 32 00 14 00 00 01 71 01 65 01 6B 00 00 00 00 00 CE", true, 1,
                                std::string("q"), std::string("e"), std::string("k"), false, Table()),
        encodes<QueuePurgeFrame>("queue.purge", "01 00 01 00 00 00 09 00 32 00 1E 00 00 01 71 00 CE", true, 1,
                                 std::string("q"), false),
        encodes<QueueDeleteFrame>("queue.delete if-unused if-empty",
                                  "01 00 01 00 00 00 09 00 32 00 28 00 00 01 71 03 CE", true, 1, std::string("q"), true,
                                  true, false),
        encodes<QueueDeleteFrame>("queue.delete no-wait", "01 00 01 00 00 00 09 00 32 00 28 00 00 01 71 04 CE", false,
                                  1, std::string("q"), false, false, true),
        encodes<QueueUnbindFrame>("queue.unbind has no bits octet",
                                  "01 00 01 00 00 00 10 00 32 00 32 00 00 01 71 01 65 01 6B 00 00 00 00 CE", true, 1,
                                  std::string("q"), std::string("e"), std::string("k"), Table()),
        encodes<BasicQosFrame>("basic.qos", "01 00 01 00 00 00 0B 00 3C 00 0A 00 00 00 00 00 64 00 CE", true, 1,
                               int16_t{100}, false),
        encodes<BasicConsumeFrame>("basic.consume no-ack exclusive",
                                   "01 00 01 00 00 00 0F 00 3C 00 14 00 00 01 71 01 74 06 00 00 00 00 CE", true, 1,
                                   std::string("q"), std::string("t"), false, true, true, false, Table()),
        encodes<BasicCancelFrame>("basic.cancel", "01 00 01 00 00 00 07 00 3C 00 1E 01 74 00 CE", true, 1,
                                  std::string("t"), false),
        encodes<BasicPublishFrame>("basic.publish mandatory",
                                   "01 00 01 00 00 00 0B 00 3C 00 28 00 00 01 65 01 6B 01 CE", false, 1,
                                   std::string("e"), std::string("k"), true, false),
        encodes<BasicPublishFrame>("basic.publish immediate",
                                   "01 00 01 00 00 00 0B 00 3C 00 28 00 00 01 65 01 6B 02 CE", false, 1,
                                   std::string("e"), std::string("k"), false, true),
        encodes<BasicGetFrame>("basic.get no-ack", "01 00 01 00 00 00 09 00 3C 00 46 00 00 01 71 01 CE", true, 1,
                               std::string("q"), true),
        encodes<BasicAckFrame>("basic.ack multiple", "01 00 01 00 00 00 0D 00 3C 00 50 " + max64 + " 01 CE", false, 1,
                               UINT64_MAX, true),
        encodes<BasicRejectFrame>("basic.reject requeue", "01 00 01 00 00 00 0D 00 3C 00 5A " + max64 + " 01 CE", false,
                                  1, UINT64_MAX, true),
        encodes<BasicRecoverFrame>("basic.recover requeue", "01 00 01 00 00 00 05 00 3C 00 6E 01 CE", false, 1, true),
        encodes<BasicNackFrame>("basic.nack multiple requeue", "01 00 01 00 00 00 0D 00 3C 00 78 " + max64 + " 03 CE",
                                false, 1, UINT64_MAX, true, true),
        encodes<BasicNackFrame>("basic.nack multiple", "01 00 01 00 00 00 0D 00 3C 00 78 00 00 00 00 00 00 00 07 01 CE",
                                false, 1, uint64_t{7}, true, false),
        encodes<ConfirmSelectFrame>("confirm.select", "01 00 01 00 00 00 05 00 55 00 0A 00 CE", true, 1, false),
        encodes<ConfirmSelectFrame>("confirm.select no-wait", "01 00 01 00 00 00 05 00 55 00 0A 01 CE", false, 1, true),
        encodes<TransactionSelectFrame>("tx.select", "01 00 01 00 00 00 04 00 5A 00 0A CE", true, 1),
        encodes<TransactionCommitFrame>("tx.commit", "01 00 01 00 00 00 04 00 5A 00 14 CE", true, 1),
        encodes<TransactionRollbackFrame>("tx.rollback", "01 00 01 00 00 00 04 00 5A 00 1E CE", true, 1),
        encodes<ConnectionStartOKFrame>("connection.start-ok",
                                        "01 00 00 00 00 00 1C 00 0A 00 0B 00 00 00 00 05 50 4C 41 49 4E "
                                        "00 00 00 04 00 75 00 70 05 65 6E 5F 55 53 CE",
                                        true, Table(), std::string("PLAIN"), std::string("\0u\0p", 4),
                                        std::string("en_US")),
        encodes<ConnectionTuneOKFrame>("connection.tune-ok",
                                       "01 00 00 00 00 00 0C 00 0A 00 1F 07 FF 00 02 00 00 00 3C CE", true,
                                       uint16_t{2047}, uint32_t{131072}, uint16_t{60}),
        encodes<ConnectionOpenFrame>("connection.open", "01 00 00 00 00 00 08 00 0A 00 28 01 2F 00 00 CE", true,
                                     std::string("/")),
    };
    // More worked bits: queue.delete 03 is if-unused plus if-empty and 04 is no-wait;
    // basic.consume 06 is no-ack (bit 1) plus exclusive (bit 2); tune-ok 07 FF, 00 02 00 00 and 00
    // 3C are 2047, 131072 and 60.
    return cases;
}

TEST(MethodFrameEncoding, RequestsAreWrittenByteExactAndDecodeToEqualFields)
{
    for (const auto &c : requests()) {
        SCOPED_TRACE(c.name);
        auto frame = c.build();
        // The bytes are taken once and reused by all four checks, so every expectation concerns
        // the same write.
        std::string bytes = encode(*frame);
        EXPECT_EQ(hex(bytes), c.hex);
        // totalSize must equal the written length; the size in the header alone does not test
        // this, since it excludes the 7 header octets and the end octet.
        EXPECT_EQ(frame->totalSize(), bytes.size());
        EXPECT_EQ(frame->synchronous(), c.synchronous);
        EXPECT_EQ(hex(c.reencode(bytes)), c.hex);
    }
}

// What only a server takes is decoded in full, then refused.
TEST(MethodFrameEncoding, RequestsAreRefusedOnReceipt)
{
    // requests the broker may send too
    const std::set<std::string> accepted = {"channel.close", "basic.cancel", "basic.ack multiple",
                                            "basic.nack multiple requeue", "basic.nack multiple"};
    // Skipping by name means a renamed case silently becomes a refusal case, so the set and the
    // table must change together.
    for (const auto &c : requests()) {
        if (accepted.count(c.name) != 0) continue;
        SCOPED_TRACE(c.name);
        auto frame = c.build();
        // The text is built from the frame's own ids; for channel.open it becomes "unimplemented
        // frame type 1 class 20 method 10", and queue.declare gives class 50 method 10.
        expectRefused(encode(*frame), "unimplemented frame type 1 class " + std::to_string(frame->classID()) +
                                          " method " + std::to_string(frame->methodID()));
    }
}

TEST(MethodFrameEncoding, OtherServerOnlyMethodsAreRefusedAfterDecoding)
{
    struct Case
    {
        std::string bytes;
        const char *text;
    };
    // These frames are not in requests(), so they are checked here: class 10 methods 20 and 21,
    // and class 60 method 100.
    const Case cases[] = {
        {encode(ConnectionSecureFrame(std::string("challenge"))), "unimplemented frame type 1 class 10 method 20"},
        {encode(ConnectionSecureOKFrame(std::string("answer"))), "unimplemented frame type 1 class 10 method 21"},
        {encode(BasicRecoverAsyncFrame(1, true)), "unimplemented frame type 1 class 60 method 100"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        expectRefused(c.bytes, c.text);
    }
}

TEST(MethodFrameEncoding, ConnectionFramesCarryTheirHandshakeAndShutdownFlags)
{
    struct Case
    {
        const char *name;
        std::shared_ptr<Frame> frame;
        bool handshake;
        bool shutdown;
    };
    // Connection frames that open the link report handshake; close and close-ok report shutdown;
    // channel-level and publish frames report neither.
    const Case cases[] = {
        {"protocol header", std::make_shared<ProtocolHeaderFrame>(), true, false},
        {"start-ok", std::make_shared<ConnectionStartOKFrame>(Table(), "PLAIN", "", "en_US"), true, false},
        {"tune-ok", std::make_shared<ConnectionTuneOKFrame>(0, 0, 0), true, false},
        {"open", std::make_shared<ConnectionOpenFrame>("/"), true, false},
        {"close", std::make_shared<ConnectionCloseFrame>(0, "shutdown", 0, 0), false, true},
        // answers a broker's close also while the client's own is under way
        {"close-ok", std::make_shared<ConnectionCloseOKFrame>(), false, true},
        {"channel.close", std::make_shared<ChannelCloseFrame>(1, 0, "", 0, 0), false, false},
        {"channel.close-ok", std::make_shared<ChannelCloseOKFrame>(1), false, false},
        {"basic.publish", std::make_shared<BasicPublishFrame>(1, "", "", false, false), false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.frame->partOfHandshake(), c.handshake);
        EXPECT_EQ(c.frame->partOfShutdown(), c.shutdown);
        // Every frame that is not part of the handshake must need a separator, while a handshake
        // frame may skip it; the protocol header shows this, since it reports false below.
        EXPECT_TRUE(c.frame->needsSeparator() || c.handshake);
    }
}

TEST(MethodFrameEncoding, ProtocolHeaderIsEightBytesWithoutEndOctet)
{
    ProtocolHeaderFrame header;
    // The header is 8 octets with no frame header and no CE end octet, unlike every method frame
    // above.
    EXPECT_EQ(hex(encode(header)), "41 4D 51 50 00 00 09 01");
    EXPECT_EQ(header.totalSize(), 8u);
    EXPECT_FALSE(header.needsSeparator());
}

TEST(MethodFrameEncoding, ClosesAndCloseOksAreWrittenByteExact)
{
    struct Case
    {
        const char *name;
        std::string bytes;
        const char *hex;
    };
    // connection.close with a reason: the reply code 00 00, a short string of length 08 holding
    // "shutdown", then class 0 and method 0. In the channel case, 01 96 is 406 and 00 32 00 0A are
    // 50 and 10, giving a size of 4 + 2 + 3 + 2 + 2 = 13 (0D).
    const Case cases[] = {
        {"connection.close", encode(ConnectionCloseFrame(0, "shutdown", 0, 0)),
         "01 00 00 00 00 00 13 00 0A 00 32 00 00 08 73 68 75 74 64 6F 77 6E 00 00 00 00 CE"},
        {"connection.close-ok", encode(ConnectionCloseOKFrame()), "01 00 00 00 00 00 04 00 0A 00 33 CE"},
        {"channel.close-ok", encode(ChannelCloseOKFrame(3)), "01 00 03 00 00 00 04 00 14 00 29 CE"},
        {"channel.close with a reason", encode(ChannelCloseFrame(1, 406, "no", 50, 10)),
         "01 00 01 00 00 00 0D 00 14 00 28 01 96 02 6E 6F 00 32 00 0A CE"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex(c.bytes), c.hex);
    }
}

// A text that does not fit a short string is refused when the frame is
// built, never written with a wrapped length byte.
TEST(MethodFrameEncoding, ShortStringsLongerThan255BytesAreRefusedAtConstruction)
{
    // 255 is the largest length that a short string's one-octet length can hold, so 255 must build
    // and 256 must throw.
    const std::string fits(255, 'x');
    const std::string tooLong(256, 'x');
    EXPECT_NO_THROW(QueueDeclareFrame(1, fits, false, false, false, false, false, Table()));

    // The ConnectionOpenFrame row names its object because "ConnectionOpenFrame(tooLong);" would
    // declare a variable named tooLong instead of building a frame from it.
    const std::function<void()> builds[] = {
        [&] { QueueDeclareFrame(1, tooLong, false, false, false, false, false, Table()); },
        [&] { QueueBindFrame(1, "q", tooLong, "k", false, Table()); },
        [&] { ExchangeDeclareFrame(1, "e", tooLong, false, false, false, false, false, Table()); },
        [&] { BasicPublishFrame(1, "e", tooLong, false, false); },
        [&] { BasicConsumeFrame(1, "q", tooLong, false, false, false, false, Table()); },
        [&] { ChannelCloseFrame(1, 0, tooLong, 0, 0); },
        [&] { ConnectionOpenFrame open(tooLong); },
    };
    // The index is traced so a failure names the row, since the lambdas have no names.
    for (size_t i = 0; i < std::size(builds); ++i) {
        SCOPED_TRACE(i);
        try {
            builds[i]();
            // Reached only if the constructor returned, which means it accepted a 256-byte string.
            ADD_FAILURE() << "not refused";
        } catch (const Exception &error) {
            // The text is compared exactly, so a different refusal from the same class also fails.
            EXPECT_STREQ(error.what(), "short string longer than 255 bytes");
        }
    }
}

TEST(MethodDispatch, UnknownMethodIdsGetTheirClassText)
{
    struct Case
    {
        const char *hex;
        const char *text;
    };
    // Ids are hex on the wire: method 0C is 12, 1E is 30, 29 is 41, 3C is 60, 28 is 40; class 1E
    // is 30. The last two rows are too short for their methods: queue method 0B gets two octets,
    // and basic.ack (50) gets one octet where an 8-octet delivery tag is needed.
    const Case cases[] = {
        {"01 00 00 00 00 00 04 00 0A 00 0C CE", "unrecognized connection frame method 12"},
        {"01 00 01 00 00 00 04 00 14 00 1E CE", "unrecognized channel frame method 30"},
        {"01 00 01 00 00 00 04 00 28 00 29 CE", "unrecognized exchange frame method 41"},
        {"01 00 01 00 00 00 04 00 28 00 32 CE", "unrecognized exchange frame method 50"},
        {"01 00 01 00 00 00 04 00 32 00 3C CE", "unrecognized queue frame method 60"},
        {"01 00 01 00 00 00 04 00 3C 00 29 CE", "unrecognized basic frame method 41"},
        {"01 00 01 00 00 00 04 00 55 00 0C CE", "unrecognized confirm frame method 12"},
        {"01 00 01 00 00 00 04 00 5A 00 28 CE", "unrecognized transaction frame method 40"},
        {"01 00 01 00 00 00 04 00 1E 00 0A CE", "unrecognized method frame class 30"},
        // the class is refused before a method id is read
        {"01 00 01 00 00 00 02 00 1E CE", "unrecognized method frame class 30"},
        // a payload shorter than the method's layout
        {"01 00 01 00 00 00 06 00 32 00 0B 00 01 CE", "frame out of range"},
        {"01 00 01 00 00 00 05 00 3C 00 50 00 CE", "frame out of range"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hex);
        // Bytes are built straight from hex rather than by any frame class, so the connection sees
        // ids that no class would write.
        expectRefused(Wire::bytes(c.hex), c.text);
    }
}

}
