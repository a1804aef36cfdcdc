/*
 * Tests how Message assembles a body. A body announced with setBodySize and delivered in pieces
 * through append is collected into one buffer the message owns, while a body arriving in a single
 * piece keeps pointing at the caller's bytes. Further tests cover sharing the collected buffer
 * past the message's lifetime and refusing bytes beyond the announced size. They also cover
 * refusing a size too large to allocate and refusing a size change once the body has started.
 */
#include "amqp/fields/message.h"

#include <gtest/gtest.h>

#include "amqp/channel/exception.h"
#include "amqp/transport/stack_ptr.h"

// The unallocatable-body case needs malloc to fail rather than abort.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

TEST(Message, BodyInPiecesIsCollectedInOneBuffer)
{
    std::string body(10000, '\0');
    // Multiplying by 7 gives neighbouring bytes different values, so a piece placed at the wrong
    // offset would fail the comparison.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
    AMQP::Message message("ex", "key");
    message.setBodySize(body.size());
    size_t offset = 0;
    // 4088 + 4088 + 1824 = 10000, so the last piece completes the body exactly.
    for (size_t piece : {4088u, 4088u, 1824u}) {
        message.append(body.data() + offset, piece);
        offset += piece;
    }
    EXPECT_EQ(message.received(), 10000u);
    ASSERT_EQ(message.bodySize(), 10000u);
    // body() differs from the source, which shows the pieces were copied into the message's own
    // buffer.
    EXPECT_NE(message.body(), body.data());
    EXPECT_EQ(std::string(message.body(), message.bodySize()), body);
    EXPECT_EQ(message.exchange(), "ex");
    EXPECT_EQ(message.routingKey(), "key");
}

TEST(Message, BodyInOnePieceIsNotCopied)
{
    const char frame[] = "abc";
    AMQP::stack_ptr<AMQP::Message> holder;
    holder.construct("", "rk");
    holder->setBodySize(3);
    holder->append(frame, 3);
    // One piece covering the whole size is kept as the caller's pointer, so frame must outlive any
    // use of body().
    EXPECT_EQ(holder->body(), frame);
    EXPECT_EQ(holder->bodySize(), 3u);
}

TEST(Message, CollectedBodyIsSharedWithoutACopyAndOutlivesTheMessage)
{
    std::string body(9000, 'b');
    std::shared_ptr<const std::string> shared;
    const char *collected = nullptr;
    {
        AMQP::Message message("", "rk");
        message.setBodySize(body.size());
        message.append(body.data(), 4000);
        message.append(body.data() + 4000, 5000);
        // shared() hands out the collected buffer. After the message leaves scope, the string
        // still holds the same bytes at the same address.
        shared = message.shared();
        ASSERT_TRUE(shared);
        collected = message.body();
    }
    EXPECT_EQ(shared->data(), collected);
    EXPECT_EQ(*shared, body);

    // a body in one piece lives in its frame: nothing to share
    const char frame[] = "abc";
    AMQP::Message whole("", "rk");
    whole.setBodySize(3);
    whole.append(frame, 3);
    EXPECT_FALSE(whole.shared());
}

TEST(Message, MoreBytesThanAnnouncedAreRefused)
{
    struct Case
    {
        const char *name;
        std::vector<size_t> accepted;
        size_t refused;
    };
    // With a 10-byte body, three sequences each exceed it: 11 bytes at once, 4 then 7, or 10 then
    // 1. Every refused append must leave received() unchanged.
    const Case cases[] = {
        {"first piece larger than the body", {}, 11},
        {"piece past the end of a collected body", {4}, 7},
        {"any byte after a whole body", {10}, 1},
    };
    std::string data(20, 'd');
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AMQP::Message message("", "");
        message.setBodySize(10);
        for (size_t piece : c.accepted) message.append(data.data(), piece);
        uint64_t before = message.received();
        try {
            message.append(data.data(), c.refused);
            FAIL() << "accepted";
        } catch (const AMQP::ProtocolException &error) {
            EXPECT_STREQ(error.what(), "body larger than announced");
        }
        EXPECT_EQ(message.received(), before);
    }
}

TEST(Message, BodyTheClientCannotHoldIsAProtocolError)
{
    AMQP::Message message("", "");
    // A body of 2^62 bytes cannot be allocated. append reports that as a ProtocolException and
    // keeps no body and no received count.
    message.setBodySize(uint64_t{1} << 62);
    try {
        message.append("abc", 3);
        FAIL() << "accepted";
    } catch (const AMQP::ProtocolException &error) {
        EXPECT_STREQ(error.what(), "message body too large");
    }
    EXPECT_EQ(message.received(), 0u);
    EXPECT_EQ(message.body(), nullptr);
}

TEST(Message, BodySizeCannotChangeOnceTheBodyArrives)
{
    std::string data(10, 'd');
    // A first piece of 4 leaves a partly collected body, while 10 gives a complete single-piece
    // body. Both must keep size 10 after the refused change and still deliver their data.
    for (size_t first : {4u, 10u}) {
        SCOPED_TRACE(first);
        AMQP::Message message("", "");
        message.setBodySize(10);
        message.append(data.data(), first);
        EXPECT_THROW(message.setBodySize(3), AMQP::ProtocolException);
        EXPECT_EQ(message.bodySize(), 10u);
        if (first < 10) message.append(data.data(), 10 - first);
        EXPECT_EQ(std::string(message.body(), 10), data);
    }
}
