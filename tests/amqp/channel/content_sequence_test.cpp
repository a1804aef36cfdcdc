// The order of a channel's received frames: a message's method, its content
// header, then its body up to the announced size. Anything else in the
// middle, or a content frame outside a message, ends the connection with
// UNEXPECTED_FRAME, told to the broker and to the user, so that nothing of
// a message cut short is ever taken as handled.
#include "amqp/channel/content_sequence.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../receiving_connection.h"
#include "amqp/channel/deferred_consumer.h"
#include "amqp/fields/byte_buffer.h"
#include "amqp/fields/meta_data.h"
#include "amqp/frames/basic_ack_frame.h"
#include "amqp/frames/basic_consume_ok_frame.h"
#include "amqp/frames/basic_deliver_frame.h"
#include "amqp/frames/basic_get_ok_frame.h"
#include "amqp/frames/basic_header_frame.h"
#include "amqp/frames/basic_return_frame.h"
#include "amqp/frames/body_frame.h"
#include "amqp/frames/channel_close_frame.h"
#include "amqp/frames/heartbeat_frame.h"

using Test::ReceivingConnection;
using Events = std::vector<std::string>;

namespace {

std::string deliver(uint16_t channel, uint64_t tag, const char *consumerTag = "ctag")
{
    return ::Test::bytes(AMQP::BasicDeliverFrame(channel, consumerTag, tag, false, "", "q"));
}

std::string header(uint16_t channel, uint64_t size)
{
    return ::Test::bytes(AMQP::BasicHeaderFrame(channel, AMQP::MetaData(), size));
}

std::string body(uint16_t channel, const std::string &piece)
{
    return ::Test::bytes(AMQP::BodyFrame(channel, piece.data(), static_cast<uint32_t>(piece.size())));
}

// The connection.close the client wrote, as "close <code> <class> <method>", or "" when none.
std::string closeWritten(::Test::FakeBroker &broker)
{
    for (const auto &frame : broker.take()) {
        if (frame.name != "connection.close") continue;
        const std::string &arguments = frame.arguments;
        auto number = [&](size_t at) {
            return std::to_string(static_cast<uint8_t>(arguments[at]) << 8 | static_cast<uint8_t>(arguments[at + 1]));
        };
        return "close " + number(0) + " " + number(arguments.size() - 4) + " " + number(arguments.size() - 2);
    }
    return "";
}

struct Case
{
    const char *name;
    std::string bytes;
    // the error of the connection, "" for none
    const char *error;
    // the connection.close told to the broker, "" for none
    const char *close;
    Events events;
};

}

TEST(ContentSequence, FramesOutOfAMessagesOrderEndTheConnection)
{
    const std::string cutShort = deliver(1, 1) + header(1, 10) + body(1, "abcde");
    const Events begun{"begin  q", "size 10", "data abcde"};
    const Case cases[] = {
        // the next message of the channel before the body was complete
        {"deliver after a body cut short", cutShort + deliver(1, 2),
         "unexpected method frame class 60 method 60 on channel 1: the message before it is incomplete",
         "close 505 60 60", begun},
        {"deliver before the header",
         deliver(1, 1) + deliver(1, 2),
         "unexpected method frame class 60 method 60 on channel 1: ",
         "close 505 60 60",
         {"begin  q"}},
        {"return after a body cut short", cutShort + ::Test::bytes(AMQP::BasicReturnFrame(1, 312, "NO_ROUTE", "", "q")),
         "unexpected method frame class 60 method 50 on channel 1: ", "close 505 60 50", begun},
        {"get-ok after a header",
         deliver(1, 1) + header(1, 10) + ::Test::bytes(AMQP::BasicGetOKFrame(1, 2, false, "", "q", 0)),
         "unexpected method frame class 60 method 71 on channel 1: ",
         "close 505 60 71",
         {"begin  q", "size 10"}},
        {"a confirm in the middle", cutShort + ::Test::bytes(AMQP::BasicAckFrame(1, 1, false)),
         "unexpected method frame class 60 method 80 on channel 1: ", "close 505 60 80", begun},
        {"a channel close in the middle", cutShort + ::Test::bytes(AMQP::ChannelCloseFrame(1, 406, "gone", 0, 0)),
         "unexpected method frame class 20 method 40 on channel 1: ", "close 505 20 40", begun},
        // content frames outside a message
        {"header without a message",
         header(1, 3),
         "unexpected content header frame on channel 1: no message begun",
         "close 505 0 0",
         {}},
        {"second header", cutShort + header(1, 3), "unexpected content header frame on channel 1: ", "close 505 0 0",
         begun},
        {"body without a message",
         body(1, "abc"),
         "unexpected content body frame on channel 1: no content header announced it",
         "close 505 0 0",
         {}},
        {"body before the header",
         deliver(1, 1) + body(1, "abc"),
         "unexpected content body frame on channel 1: no content header announced it",
         "close 505 0 0",
         {"begin  q"}},
        {"body after the body was complete",
         deliver(1, 1) + header(1, 3) + body(1, "abc") + body(1, "d"),
         "unexpected content body frame on channel 1: no content header announced it",
         "close 505 0 0",
         {"begin  q", "size 3", "data abc", "complete 1"}},
        {"body beyond the announced size",
         deliver(1, 1) + header(1, 3) + body(1, "abcd"),
         "unexpected content body frame on channel 1: larger than the rest of the announced body",
         "close 505 0 0",
         {"begin  q", "size 3"}},
        {"body overrunning in its second frame",
         deliver(1, 1) + header(1, 5) + body(1, "abc") + body(1, "def"),
         "unexpected content body frame on channel 1: larger than the rest of the announced body",
         "close 505 0 0",
         {"begin  q", "size 5", "data abc"}},
        // the legitimate shapes beside them
        {"messages one after another",
         deliver(1, 1) + header(1, 3) + body(1, "abc") + deliver(1, 2) + header(1, 0) + deliver(1, 3) + header(1, 2) +
             body(1, "d") + body(1, "") + body(1, "e"),
         "",
         "",
         {"begin  q", "size 3", "data abc", "complete 1", "begin  q", "size 0", "complete 2", "begin  q", "size 2",
          "data d", "data ", "data e", "complete 3"}},
        {"another channel's message and a heartbeat in the middle",
         deliver(1, 1) + header(1, 4) + body(1, "ab") + deliver(2, 7) + header(2, 1) +
             ::Test::bytes(AMQP::HeartbeatFrame()) + body(2, "x") + body(1, "cd"),
         "",
         "",
         {"begin  q", "size 4", "data ab", "heartbeat", "data cd", "complete 1"}},
        {"a message nobody takes is still counted",
         deliver(1, 1, "other") + header(1, 2) + body(1, "zz") + deliver(1, 2) + header(1, 0),
         "",
         "",
         {"begin  q", "size 0", "complete 2"}},
        {"frames of a channel that is not open",
         deliver(9, 1) + deliver(9, 2) + body(9, "abc") + header(9, 1),
         "",
         "",
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // before the connection: its channels report as it goes
        std::string channelError;
        ReceivingConnection receiving;
        receiving.openChannel();
        receiving.channel->onError([&](const char *message) { channelError = message; });
        auto result = receiving.parse(c.bytes);
        EXPECT_EQ(result.error.substr(0, std::string(c.error).size()), c.error);
        EXPECT_EQ(result.error.empty(), std::string(c.error).empty());
        if (!result.error.empty()) {
            // the user's channel hears it too, and the frame in error is not consumed
            EXPECT_EQ(channelError, result.error);
            EXPECT_LT(result.consumed, c.bytes.size());
            EXPECT_FALSE(receiving.channel->usable());
        } else {
            EXPECT_EQ(result.consumed, c.bytes.size());
            EXPECT_TRUE(receiving.channel->usable());
        }
        EXPECT_EQ(closeWritten(receiving.broker), c.close);
        EXPECT_EQ(receiving.events(), c.events);
    }
}

// What the user settled before the frame out of order still reaches the
// broker, ahead of the close: those deliveries were handled.
TEST(ContentSequence, AcknowledgementHeldGoesBeforeTheClose)
{
    ReceivingConnection receiving;
    receiving.channel->consume("q", "acking").onComplete([&](uint64_t tag, bool) { receiving.channel->ack(tag); });
    receiving.parse(::Test::bytes(AMQP::BasicConsumeOKFrame(1, "acking")));
    receiving.broker.takeBytes();
    auto result = receiving.parse(deliver(1, 1, "acking") + header(1, 0) + deliver(1, 2, "acking") + header(1, 5) +
                                  deliver(1, 3, "acking"));
    EXPECT_NE(result.error, "");
    EXPECT_EQ(receiving.broker.takeNames(), (Events{"basic.ack", "connection.close"}));
}

// A connection destroyed by its error handler while it refuses a frame
// stops there (checked by the sanitizers).
TEST(ContentSequence, ConnectionDestroyedByItsErrorHandler)
{
    ReceivingConnection receiving;
    receiving.broker.hook = [&](const std::string &event) {
        if (event.rfind("error: ", 0) == 0) {
            receiving.channel.reset();
            receiving.connection.reset();
        }
    };
    std::string data = header(1, 3) + deliver(1, 1);
    AMQP::ByteBuffer buffer(data.data(), data.size());
    receiving.connection->parse(buffer);
    EXPECT_FALSE(receiving.connection);
    EXPECT_EQ(receiving.broker.takeNames(), Events{"connection.close"});
}
