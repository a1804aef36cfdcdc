/*
 * Checks the wire form of basic.publish and channel.flow byte for byte, and the 255-byte limit on
 * short-string arguments, which is enforced when a frame is built. It also checks how a
 * ReceivingConnection parses basic.deliver into begin, size and complete events. Encoding is
 * compared as hex through Wire::encode. Parsing reports an error string and the number of bytes
 * consumed, so tests can assert that a bad frame consumes nothing and that dropped frames are
 * still read whole.
 */
#include <limits>

#include <gtest/gtest.h>

#include "../receiving_connection.h"
#include "../wire.h"
#include "amqp/channel/exception.h"
#include "amqp/fields/meta_data.h"
#include "amqp/frames/basic_deliver_frame.h"
#include "amqp/frames/basic_header_frame.h"
#include "amqp/frames/basic_publish_frame.h"
#include "amqp/frames/channel_flow_frame.h"
#include "amqp/frames/passthrough_buffer.h"
#include "amqp/frames/received_frame.h"

using Test::ReceivingConnection;
using Wire::bytes;
using Wire::hex;
using Events = std::vector<std::string>;

TEST(BasicPublishFrame, EncodesItsArgumentsAndBits)
{
    struct Case
    {
        bool mandatory;
        bool immediate;
        const char *wire;
    };
    // The publish payload is a reserved 00 00, then "ex" and "rk" as length-prefixed short
    // strings, then one byte of bits: mandatory is bit 0 (01) and immediate is bit 1 (02). That
    // gives size 0D = 4 for class and method + 2 + 3 + 3 + 1.
    const Case cases[] = {
        {false, false, "01 00 01 00 00 00 0D 00 3C 00 28 00 00 02 65 78 02 72 6B 00 CE"},
        {true, false, "01 00 01 00 00 00 0D 00 3C 00 28 00 00 02 65 78 02 72 6B 01 CE"},
        {false, true, "01 00 01 00 00 00 0D 00 3C 00 28 00 00 02 65 78 02 72 6B 02 CE"},
    };
    const std::string exchange = "ex";
    const std::string routingKey = "rk";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.wire);
        AMQP::BasicPublishFrame frame(1, exchange, routingKey, c.mandatory, c.immediate);
        EXPECT_FALSE(frame.synchronous());
        EXPECT_EQ(hex(Wire::encode(frame)), c.wire);
        // The Borrow form takes the names without owning them, and must encode to exactly the same
        // bytes as the owning form.
        AMQP::BasicPublishFrame borrowing(AMQP::BasicPublishFrame::Borrow{}, 1, exchange, routingKey, c.mandatory,
                                          c.immediate);
        EXPECT_EQ(hex(Wire::encode(borrowing)), c.wire);
    }
    // a name beyond a string's inline room moves into the owning frame
    const std::string longKey(40, 'k');
    AMQP::BasicPublishFrame owning(1, "", std::string(longKey));
    EXPECT_EQ(owning.routingKey(), longKey);
    EXPECT_EQ(Wire::encode(owning),
              Wire::encode(AMQP::BasicPublishFrame(AMQP::BasicPublishFrame::Borrow{}, 1, "", longKey, false, false)));
}

TEST(BasicPublishFrame, NameLongerThan255BytesIsRefusedWhenBuilt)
{
    try {
        // A short string's length is a single byte, so 256 is the first length that must fail. It
        // throws in the constructor, before any encoding happens.
        AMQP::BasicPublishFrame frame(1, "", std::string(256, 'k'));
        FAIL() << "built";
    } catch (const AMQP::Exception &error) {
        EXPECT_STREQ(error.what(), "short string longer than 255 bytes");
    }
    EXPECT_THROW(AMQP::BasicPublishFrame(1, std::string(300, 'e'), ""), AMQP::Exception);
    EXPECT_THROW(AMQP::BasicPublishFrame(AMQP::BasicPublishFrame::Borrow{}, 1, "", std::string(256, 'k'), false, false),
                 AMQP::Exception);
}

TEST(ChannelFlowFrame, Encodes)
{
    // Flow is synchronous, unlike publish. active=true becomes the single byte 01 after class 20
    // method 20.
    AMQP::ChannelFlowFrame frame(1, true);
    EXPECT_TRUE(frame.synchronous());
    EXPECT_EQ(hex(Wire::encode(frame)), "01 00 01 00 00 00 05 00 14 00 14 01 CE");
}

TEST(BasicDeliverFrame, DeliveryReachesTheConsumerOfItsTag)
{
    // The payload size is 1B = 27: 4 for class and method, 5 for "ctag", 8 for the all-ones tag, 1
    // for redelivered, 3 for "ex" and 6 for "route".
    const char *wire = "01 00 01 00 00 00 1B 00 3C 00 3C 04 63 74 61 67 FF FF FF FF FF FF FF FF 01 02 65 78 "
                       "05 72 6F 75 74 65 CE";
    uint64_t maxTag = std::numeric_limits<uint64_t>::max();
    EXPECT_EQ(hex(Wire::encode(AMQP::BasicDeliverFrame(1, "ctag", maxTag, true, "ex", "route"))), wire);
    ReceivingConnection receiving;
    auto result = receiving.parse(bytes(wire));
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.consumed, bytes(wire).size());
    // When the deliver arrives, only the exchange and routing key are reported.
    EXPECT_EQ(receiving.events(), Events{"begin ex route"});
    // the tag and the redelivered flag come with the message's end
    receiving.parse(Wire::encode(AMQP::BasicHeaderFrame(1, AMQP::MetaData(), 0)));
    // A header with body size 0 completes the message at once, with no body frame in between.
    EXPECT_EQ(receiving.events(), (Events{"begin ex route", "size 0", "complete 18446744073709551615 redelivered"}));
}

TEST(BasicDeliverFrame, UnknownChannelOrTagIsDropped)
{
    ReceivingConnection receiving;
    // the message nobody takes still has its content on the wire
    std::string data = Wire::encode(AMQP::BasicDeliverFrame(1, "other", 1, false, "", "k")) +
                       Wire::encode(AMQP::BasicHeaderFrame(1, AMQP::MetaData(), 0)) +
                       Wire::encode(AMQP::BasicDeliverFrame(5, "ctag", 2, false, "", "k")) +
                       Wire::encode(AMQP::BasicDeliverFrame(1, "ctag", 3, false, "", "k"));
    auto result = receiving.parse(data);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.consumed, data.size());
    // Only the last deliver begins a message, and its empty exchange leaves two spaces in "begin
    // k". The header behind the "other" delivery and the delivery on channel 5 are consumed
    // without any event.
    EXPECT_EQ(receiving.events(), Events{"begin  k"});
}

TEST(BasicDeliverFrame, EveryTruncatedPayloadIsOutOfRange)
{
    // substr(7) drops the frame type, channel and size, and pop_back drops the frame-end byte,
    // leaving only the method payload.
    std::string payload = Wire::encode(AMQP::BasicDeliverFrame(1, "ctag", 3, false, "ex", "key")).substr(7);
    payload.pop_back();
    // Each prefix, from empty to one byte short, is wrapped in a fresh frame. Wherever the cut
    // falls, decoding must fail with no bytes consumed and no events.
    for (size_t length = 0; length < payload.size(); ++length) {
        SCOPED_TRACE(length);
        ReceivingConnection receiving;
        auto result = receiving.parse(Wire::frame(1, 1, payload.substr(0, length)));
        EXPECT_EQ(result.error, "frame out of range");
        EXPECT_EQ(result.consumed, 0u);
        EXPECT_TRUE(receiving.events().empty());
    }
}
