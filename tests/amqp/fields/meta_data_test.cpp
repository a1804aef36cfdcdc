/*
 * Tests MetaData, the property set of a basic header: two flag octets followed by each present
 * property in wire order. The tests cover size(), decoding from an InBuffer, and the
 * BasicHeaderFrame that carries the properties through ReceivingConnection. everyProperty sets
 * fourteen properties, so the round-trip and truncation tests reach each one. The nesting helpers
 * build header tables of a chosen depth to check that headers too deep or malformed are dropped
 * while the properties after them still decode. The frame tests check the header's bytes, its
 * weight and body size, and how the receiver treats headers on unknown channels or cut off by
 * their payload.
 */
#include "amqp/fields/meta_data.h"

#include <gtest/gtest.h>

#include "../receiving_connection.h"
#include "../wire.h"
#include "amqp/channel/exception.h"
#include "amqp/fields/envelope.h"
#include "amqp/fields/in_buffer.h"
#include "amqp/frames/basic_deliver_frame.h"
#include "amqp/frames/basic_header_frame.h"
#include "amqp/frames/received_frame.h"

using Test::ReceivingConnection;
using Wire::bytes;
using Wire::hex;
using Events = std::vector<std::string>;

namespace {

AMQP::MetaData everyProperty()
{
    AMQP::MetaData meta;
    AMQP::Table headers;
    headers["h"] = "v";
    meta.setContentType("text/plain");
    meta.setContentEncoding("gzip");
    meta.setHeaders(headers);
    meta.setDeliveryMode(2);
    meta.setPriority(9);
    meta.setCorrelationID("corr");
    meta.setReplyTo("reply");
    meta.setExpiration("60000");
    meta.setMessageID("id-1");
    meta.setTimestamp(1700000000);
    meta.setTypeName("type");
    meta.setUserID("guest");
    meta.setAppID("vestrel");
    meta.setClusterID("cluster");
    return meta;
}

}

TEST(MetaDataEncoding, ByteExamples)
{
    struct Case
    {
        const char *name;
        AMQP::MetaData meta;
        const char *wire;
    };
    // The first two bytes are the flags, and each set property adds its flag bit and its value.
    // Delivery mode sets 0x10 and writes 02. Content type sets 0x80 and writes a short string of
    // length 0x0A, the 10 bytes of "text/plain".
    Case cases[] = {
        {"nothing", AMQP::MetaData(), "00 00"},
        {"timestamp", AMQP::MetaData(), "00 40 00 00 00 00 65 53 F1 00"},
        {"delivery mode 2", AMQP::MetaData(), "10 00 02"},
        {"content type", AMQP::MetaData(), "80 00 0A 74 65 78 74 2F 70 6C 61 69 6E"},
    };
    cases[1].meta.setTimestamp(1700000000);
    cases[2].meta.setDeliveryMode(2);
    cases[3].meta.setContentType("text/plain");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Wire::StringOut out;
        c.meta.fill(out);
        EXPECT_EQ(hex(out.text), c.wire);
        // size() must equal the number of bytes fill actually wrote.
        EXPECT_EQ(c.meta.size(), out.text.size());
    }
}

TEST(MetaDataEncoding, EveryPropertyRoundTripsInWireOrder)
{
    AMQP::MetaData meta = everyProperty();
    Wire::StringOut out;
    meta.fill(out);
    // FF FC means fourteen flag bits set from the highest down, one per property set in
    // everyProperty; the two lowest bits stay clear.
    EXPECT_EQ(hex(out.text.substr(0, 2)), "FF FC");
    EXPECT_EQ(meta.size(), out.text.size());

    Wire::Bytes input(out.text);
    AMQP::InBuffer in(input.buffer);
    AMQP::MetaData back(in);
    EXPECT_EQ(in.position(), out.text.size());
    EXPECT_EQ(back.contentType(), "text/plain");
    EXPECT_EQ(back.contentEncoding(), "gzip");
    EXPECT_EQ(static_cast<const std::string &>(back.headers().get("h")), "v");
    EXPECT_EQ(back.deliveryMode(), 2);
    EXPECT_EQ(back.priority(), 9);
    EXPECT_EQ(back.correlationID(), "corr");
    EXPECT_EQ(back.replyTo(), "reply");
    EXPECT_EQ(back.expiration(), "60000");
    EXPECT_EQ(back.messageID(), "id-1");
    EXPECT_EQ(back.timestamp(), 1700000000u);
    EXPECT_EQ(back.typeName(), "type");
    EXPECT_EQ(back.userID(), "guest");
    EXPECT_EQ(back.appID(), "vestrel");
    EXPECT_EQ(back.clusterID(), "cluster");

    AMQP::MetaData copy;
    // Copying through set and re-encoding must give identical bytes, so set carries over every
    // property together with its flag.
    copy.set(back);
    Wire::StringOut again;
    copy.fill(again);
    EXPECT_EQ(again.text, out.text);
}

TEST(MetaDataDecode, FlagBitsWithoutPropertyReadNothingAndAreKept)
{
    // Only the lowest bit of the second octet is set, and no property uses it. Nothing after the
    // flags is read, yet the bit is kept and fill writes it back.
    Wire::Bytes input(bytes("00 01"));
    AMQP::InBuffer in(input.buffer);
    AMQP::MetaData meta(in);
    EXPECT_EQ(in.position(), 2u);
    EXPECT_EQ(meta.secondFlags(), 1);
    EXPECT_FALSE(meta.hasClusterID());
    Wire::StringOut out;
    meta.fill(out);
    EXPECT_EQ(hex(out.text), "00 01");
}

TEST(MetaDataDecode, EveryTruncationIsOutOfRangeAndConsumesNothing)
{
    Wire::StringOut out;
    everyProperty().fill(out);
    // Every prefix shorter than the full encoding, including zero bytes, must throw and leave the
    // position at 0.
    for (size_t length = 0; length < out.text.size(); ++length) {
        SCOPED_TRACE(length);
        Wire::Bytes input(out.text.substr(0, length));
        AMQP::InBuffer in(input.buffer);
        EXPECT_THROW(AMQP::MetaData meta(in), AMQP::ProtocolException);
        EXPECT_EQ(in.position(), 0u);
    }
}

namespace {

// the four octets of a length, big-endian
std::string length(size_t size)
{
    std::string octets(4, '\0');
    // Fills from the last octet, so for 300 the octets are 00 00 01 2C.
    for (int i = 3; i >= 0; --i, size >>= 8) octets[i] = static_cast<char>(size & 0xFF);
    return octets;
}

// a headers table whose entry "d" holds tables nested `depth` deep
std::string nestedHeaders(unsigned depth)
{
    // Starts from a void value (56). Each level wraps the current value as entry "n" of a table
    // written with letter F and its length, so depth levels nest depth tables under "d".
    std::string value = bytes("56");
    for (unsigned level = 0; level < depth; ++level) {
        std::string entry = bytes("01 6E") + value;
        value = "F" + length(entry.size()) + entry;
    }
    // Entry "d" with a leading length forms the headers table itself, with no type letter before
    // it, as MetaData reads headers.
    std::string entry = bytes("01 64") + value;
    return length(entry.size()) + entry;
}

}

// Headers the broker passed on but this client cannot read whole are left
// out, and the properties after them are read: before, the delivery failed
// the connection, and every consumer it came to again ended alike
TEST(MetaDataDecode, HeadersThatCannotBeReadWholeAreLeftOutAndTheRestIsRead)
{
    struct Case
    {
        const char *name;
        std::string headers;
    };
    const Case cases[] = {
        // the headers table is the first level
        {"nested one level beyond the bound", nestedHeaders(AMQP::InBuffer::maxNesting)},
        // RabbitMQ writes a 16-bit integer under "s", here 0x0500: read as a
        // short string of 5 octets it runs past its table
        {"a 16-bit integer under the letter s", bytes("00 00 00 05  01 61 73 05 00")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // headers, then the correlation id "c" and the type "t"
        std::string wire = bytes("24 20") + c.headers + bytes("01 63  01 74");
        Wire::Bytes input(wire);
        AMQP::InBuffer in(input.buffer);
        try {
            AMQP::MetaData meta(in);
            EXPECT_TRUE(meta.hasHeaders());
            // hasHeaders stays true but the table is empty: the flag is kept, the unreadable
            // content is dropped, and reading resumes at the table's declared end.
            EXPECT_TRUE(meta.headers().keys().empty());
            EXPECT_EQ(meta.correlationID(), "c");
            EXPECT_EQ(meta.typeName(), "t");
        } catch (const AMQP::ProtocolException &error) {
            FAIL() << error.what();
        }
        // All bytes are consumed, so the dropped headers still advanced the position by their
        // declared length.
        EXPECT_EQ(in.position(), wire.size());
    }
    // one level less is read whole
    std::string wire = bytes("20 00") + nestedHeaders(AMQP::InBuffer::maxNesting - 1);
    Wire::Bytes input(wire);
    AMQP::InBuffer in(input.buffer);
    AMQP::MetaData meta(in);
    EXPECT_EQ(meta.headers().keys(), std::vector<std::string>{"d"});
    EXPECT_EQ(in.position(), wire.size());
}

TEST(BasicHeaderFrame, DeliveryWithHeadersNestedBeyondTheBoundReachesTheConsumer)
{
    ReceivingConnection receiving;
    receiving.parse(Wire::encode(AMQP::BasicDeliverFrame(1, "ctag", 7, false, "", "q")));
    // Header payload: class 60 (00 3C), weight 0, body size 3 in eight octets, then flags 20 00
    // and headers nested 200 deep.
    std::string payload = bytes("00 3C 00 00  00 00 00 00 00 00 00 03  20 00") + nestedHeaders(200);
    auto result = receiving.parse(Wire::frame(2, 1, payload) + Wire::frame(3, 1, "abc"));
    EXPECT_EQ(result.error, "");
    // Despite the headers, the delivery reaches the consumer with its body: begin, size, data,
    // then complete with delivery tag 7.
    EXPECT_EQ(receiving.events(), (Events{"begin  q", "size 3", "data abc", "complete 7"}));
}

TEST(MetaDataSet, ShortStringPropertyLongerThan255BytesIsRefused)
{
    AMQP::MetaData meta;
    EXPECT_THROW(meta.setReplyTo(std::string(256, 'r')), AMQP::Exception);
    EXPECT_FALSE(meta.hasReplyTo());
    // A refused setter must not set the property's flag, so size stays at the two flag octets.
    EXPECT_EQ(meta.size(), 2u);
}

TEST(BasicHeaderFrame, EnvelopeOfAbcEncodesAndReachesTheReceiver)
{
    // Frame type 2, channel 1, payload length 14, then class 60, weight 0, body size 3, empty
    // flags and the end octet CE. The total is 7 + 14 + 1 = 22 bytes.
    const char *wire = "02 00 01 00 00 00 0E 00 3C 00 00 00 00 00 00 00 00 00 03 00 00 CE";
    AMQP::Envelope envelope("abc", 3);
    AMQP::BasicHeaderFrame frame(1, envelope);
    EXPECT_EQ(frame.totalSize(), 22u);
    EXPECT_EQ(hex(Wire::encode(frame)), wire);

    ReceivingConnection receiving;
    receiving.parse(Wire::encode(AMQP::BasicDeliverFrame(1, "ctag", 1, false, "", "q")));
    auto result = receiving.parse(bytes(wire));
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.consumed, 22u);
    // Only begin and size are reported, since no body frame follows yet.
    EXPECT_EQ(receiving.events(), (Events{"begin  q", "size 3"}));
}

TEST(BasicHeaderFrame, DecodesWeightBodySizeAndProperties)
{
    AMQP::MetaData meta = everyProperty();
    std::string wire = Wire::encode(AMQP::BasicHeaderFrame(1, meta, 10000));
    // Offset 9 is the high octet of the weight, after 7 frame-header bytes and the 2-byte class
    // id, so the weight reads as 0x1200.
    wire[9] = 0x12; // a non-zero weight is read and kept
    Wire::Bytes input(wire);
    AMQP::ReceivedFrame received(input.buffer, 0);
    ASSERT_TRUE(received.complete());
    // Reads past the class id so the frame constructor starts at the weight.
    received.nextUint16();
    AMQP::BasicHeaderFrame frame(received);
    EXPECT_EQ(frame.weight(), 0x1200);
    EXPECT_EQ(frame.bodySize(), 10000u);
    EXPECT_EQ(frame.metaData().appID(), "vestrel");
    // Nothing remains, so the properties were read to the payload's end.
    EXPECT_EQ(received.remaining(), 0u);
}

// A header outside a message of an open channel is refused (tested with
// the order of a channel's frames).
TEST(BasicHeaderFrame, HeaderWithoutChannelOrReceiverIsDropped)
{
    ReceivingConnection receiving;
    ASSERT_EQ(receiving.openChannel().id(), 2);
    // A header on channel 9, which is not open, then a delivery and a header on channel 2, opened
    // above. All bytes must be consumed without error and without any reported event.
    std::string data = Wire::encode(AMQP::BasicHeaderFrame(9, AMQP::MetaData(), 1)) +
                       Wire::encode(AMQP::BasicDeliverFrame(2, "ctag", 1, false, "", "q")) +
                       Wire::encode(AMQP::BasicHeaderFrame(2, AMQP::MetaData(), 2));
    auto result = receiving.parse(data);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.consumed, data.size());
    EXPECT_TRUE(receiving.events().empty());
}

TEST(BasicHeaderFrame, PropertiesCutOffByThePayloadAreOutOfRange)
{
    // flags announce a content type whose bytes lie beyond the payload, in
    // the frame that follows
    ReceivingConnection receiving;
    receiving.parse(Wire::encode(AMQP::BasicDeliverFrame(1, "ctag", 1, false, "", "q")));
    receiving.events().clear();
    // Flags 80 00 announce a content type of length 5, but the payload ends right there. The bytes
    // "plain" sit in the next frame and must not be read as part of this one.
    std::string header = Wire::frame(2, 1, bytes("00 3C 00 00 00 00 00 00 00 00 00 03 80 00 05"));
    std::string next = Wire::frame(3, 1, "plain");
    auto result = receiving.parse(header + next);
    EXPECT_EQ(result.error, "frame out of range");
    // Nothing is consumed: the failing header frame is not taken, and the following frame stays
    // unread too.
    EXPECT_EQ(result.consumed, 0u);
    EXPECT_TRUE(receiving.events().empty());
}
