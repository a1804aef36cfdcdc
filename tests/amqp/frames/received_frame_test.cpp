#include "amqp/frames/received_frame.h"

#include <gtest/gtest.h>

#include "../receiving_connection.h"
#include "../wire.h"
#include "amqp/fields/meta_data.h"
#include "amqp/frames/basic_deliver_frame.h"
#include "amqp/frames/basic_header_frame.h"
#include "amqp/frames/body_frame.h"
#include "amqp/frames/heartbeat_frame.h"

using Test::ReceivingConnection;
using Wire::bytes;
using Wire::hex;
using Events = std::vector<std::string>;

TEST(ReceivedFrame, HeartbeatsOfBothTypes)
{
    for (const char *wire : {"08 00 00 00 00 00 00 CE", "04 00 00 00 00 00 00 CE"}) {
        SCOPED_TRACE(wire);
        ReceivingConnection receiving;
        auto result = receiving.parse(bytes(wire));
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(result.consumed, 8u);
        EXPECT_EQ(receiving.events(), Events{"heartbeat"});
    }
    EXPECT_EQ(hex(Wire::encode(AMQP::HeartbeatFrame())), "08 00 00 00 00 00 00 CE");
}

TEST(ReceivedFrame, BodyFrameReachesTheReceiver)
{
    const char *wire = "03 00 01 00 00 00 03 61 62 63 CE";
    EXPECT_EQ(hex(Wire::encode(AMQP::BodyFrame(1, "abc", 3))), wire);
    ReceivingConnection receiving;
    receiving.beginMessage(3);
    auto result = receiving.parse(bytes(wire));
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.consumed, 11u);
    EXPECT_EQ(receiving.events(), (Events{"data abc", "complete 1"}));
}

TEST(ReceivedFrame, BodyWithoutChannelOrReceiverIsDroppedAndTheNextFrameIsProcessed)
{
    ReceivingConnection receiving;
    ASSERT_EQ(receiving.openChannel().id(), 2);
    receiving.beginMessage(100);
    // channel 2 has a message in progress that no consumer of its takes
    receiving.parse(Wire::encode(AMQP::BasicDeliverFrame(2, "ctag", 1, false, "", "q")) +
                    Wire::encode(AMQP::BasicHeaderFrame(2, AMQP::MetaData(), 4)));
    std::string data = Wire::frame(3, 7, "lost") + Wire::frame(3, 2, "idle") + Wire::frame(3, 1, "kept");
    auto result = receiving.parse(data);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.consumed, data.size());
    EXPECT_EQ(receiving.events(), Events{"data kept"});
}

TEST(ReceivedFrame, IncompleteFramesWaitForWhatTheyNeed)
{
    std::string body = bytes("03 00 01 00 00 00 03 61 62 63 CE");
    struct Case
    {
        size_t available;
        uint32_t expected;
    };
    for (const Case &c : {Case{0, 7}, Case{6, 7}, Case{7, 11}, Case{10, 11}}) {
        SCOPED_TRACE(c.available);
        Wire::Bytes input(body.substr(0, c.available));
        AMQP::ReceivedFrame frame(input.buffer, ReceivingConnection::defaultMaxFrame);
        EXPECT_EQ(frame.header(), c.available >= 7);
        EXPECT_FALSE(frame.complete());
        ReceivingConnection receiving;
        receiving.beginMessage(3);
        auto result = receiving.parse(body.substr(0, c.available));
        EXPECT_EQ(result.consumed, 0u);
        EXPECT_EQ(result.expected, c.expected);
        EXPECT_TRUE(receiving.events().empty());
    }
}

TEST(ReceivedFrame, TwoFramesAndHalfAThird)
{
    ReceivingConnection receiving;
    receiving.beginMessage(8);
    std::string third = Wire::frame(3, 1, "third");
    std::string data = Wire::frame(3, 1, "one") + Wire::frame(8, 0, "") + third.substr(0, 9);
    auto result = receiving.parse(data);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.consumed, 11u + 8u);
    EXPECT_EQ(result.expected, third.size());
    EXPECT_EQ(receiving.events(), (Events{"data one", "heartbeat"}));
    // the rest of the third frame completes the message
    result = receiving.parse(third);
    EXPECT_EQ(result.consumed, third.size());
    EXPECT_EQ(result.expected, AMQP::ReceivedFrame::headerSize);
    EXPECT_EQ(receiving.events(), (Events{"data one", "heartbeat", "data third", "complete 1"}));
}

TEST(ReceivedFrame, FrameSizeLimit)
{
    std::string header4088 = bytes("03 00 01 00 00 0F F8"); // payload 4088, total 4096
    std::string header4089 = bytes("03 00 01 00 00 0F F9");
    {
        ReceivingConnection receiving;
        auto result = receiving.parse(header4088);
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(result.expected, 4096u);
    }
    {
        ReceivingConnection receiving;
        EXPECT_EQ(receiving.parse(header4089).error, "frame size exceeded");
    }
    {
        ReceivingConnection receiving;
        receiving.beginMessage(4088);
        auto whole = receiving.parse(Wire::frame(3, 1, std::string(4088, 'x')));
        EXPECT_EQ(whole.error, "");
        EXPECT_EQ(whole.consumed, 4096u);
    }
    {
        // no limit: the frame waits for its payload
        ReceivingConnection unlimited(0);
        auto result = unlimited.parse(bytes("03 00 01 00 10 00 00"));
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(result.expected, 0x100008u);
    }
}

TEST(ReceivedFrame, PayloadWhoseTotalSizeOverflowsIsRefusedEvenWithoutLimit)
{
    ReceivingConnection overflowing(0);
    EXPECT_EQ(overflowing.parse(bytes("03 00 01 FF FF FF F8")).error, "frame size exceeded");
    ReceivingConnection largest(0);
    EXPECT_EQ(largest.parse(bytes("03 00 01 FF FF FF F7")).error, "");
}

TEST(ReceivedFrame, EveryErrorTextFromACraftedFrame)
{
    struct Case
    {
        const char *name;
        std::string data;
        const char *error;
    };
    const Case cases[] = {
        {"payload size above the limit", bytes("01 00 00 00 00 10 00"), "frame size exceeded"},
        {"end octet 0xCD", bytes("08 00 00 00 00 00 00 CD"), "invalid end of frame marker"},
        {"frame type 5", bytes("05 00 00 00 00 00 00 CE"), "unrecognized frame type 5"},
        {"method class 30", Wire::frame(1, 0, bytes("00 1E 00 0A")), "unrecognized method frame class 30"},
        {"connection method 12", Wire::frame(1, 0, bytes("00 0A 00 0C")), "unrecognized connection frame method 12"},
        {"channel method 30", Wire::frame(1, 1, bytes("00 14 00 1E")), "unrecognized channel frame method 30"},
        {"exchange method 41", Wire::frame(1, 1, bytes("00 28 00 29")), "unrecognized exchange frame method 41"},
        {"queue method 60", Wire::frame(1, 1, bytes("00 32 00 3C")), "unrecognized queue frame method 60"},
        {"basic method 41", Wire::frame(1, 1, bytes("00 3C 00 29")), "unrecognized basic frame method 41"},
        {"confirm method 20", Wire::frame(1, 1, bytes("00 55 00 14")), "unrecognized confirm frame method 20"},
        {"tx method 40", Wire::frame(1, 1, bytes("00 5A 00 28")), "unrecognized transaction frame method 40"},
        {"header class 50", Wire::frame(2, 1, bytes("00 32 00 00 00 00 00 00 00 00 00 00 00 00")),
         "unrecognized header frame class 50"},
        {"broker's channel.flow", Wire::frame(1, 1, bytes("00 14 00 14 01")),
         "unimplemented frame type 1 class 20 method 20"},
        {"broker's basic.publish", Wire::frame(1, 1, bytes("00 3C 00 28 00 00 00 00 00")),
         "unimplemented frame type 1 class 60 method 40"},
        {"method frame without its method id", Wire::frame(1, 1, bytes("00 3C")), "frame out of range"},
        {"channel.flow without its bits", Wire::frame(1, 1, bytes("00 14 00 14")), "frame out of range"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ReceivingConnection receiving;
        auto result = receiving.parse(c.data);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.consumed, 0u);
    }
}

TEST(ReceivedFrame, FieldsNeverRunIntoTheNextFrame)
{
    // a basic.deliver whose exchange name claims more octets than its
    // payload holds, followed by a frame whose bytes would complete it
    ReceivingConnection receiving;
    receiving.beginMessage(6);
    std::string deliver = Wire::frame(1, 1, bytes("00 3C 00 3C 01 74 00 00 00 00 00 00 00 01 00 04 65"));
    std::string next = Wire::frame(3, 1, "xchg");
    auto result = receiving.parse(Wire::frame(3, 1, "before") + deliver + next);
    EXPECT_EQ(result.error, "frame out of range");
    EXPECT_EQ(result.consumed, 14u);
    EXPECT_EQ(receiving.events(), (Events{"data before", "complete 1"}));
}
