// The transport's outgoing queue and incoming buffer over socket pairs.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "amqp/transport/tcp_in_buffer.h"
#include "amqp/transport/tcp_out_buffer.h"

using namespace AMQP;

namespace {

struct SocketPair
{
    int fds[2] = {-1, -1};
    SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds); }
    ~SocketPair()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    std::string drain()
    {
        std::string all;
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(fds[1], buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<size_t>(n));
        return all;
    }
    // writes the whole buffer through the pair as the socket takes it; what the other end read
    std::string sendAll(TcpOutBuffer &buffer)
    {
        std::string received;
        while (buffer) {
            ssize_t sent = buffer.sendto(fds[0]);
            if (sent < 0 && errno != EAGAIN) {
                ADD_FAILURE() << "sendto failed: " << std::strerror(errno);
                break;
            }
            received += drain();
        }
        return received + drain();
    }
};

std::string contents(const TcpOutBuffer &buffer)
{
    iovec vectors[256];
    std::string all;
    size_t count = buffer.fill(vectors, 256);
    for (size_t i = 0; i < count; ++i) all.append(static_cast<char *>(vectors[i].iov_base), vectors[i].iov_len);
    return all;
}

std::string text(const TcpInBuffer &buffer) { return std::string(buffer.data(0, buffer.size()), buffer.size()); }

}

TEST(TcpOutBuffer, ShrinkDropsFromTheFrontAcrossPieces)
{
    struct Case
    {
        size_t drop;
        std::string left;
    };
    const Case cases[] = {{0, "abcdefghij"}, {3, "defghij"}, {7, "hij"}, {10, ""}, {99, ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.drop);
        TcpOutBuffer buffer;
        buffer.add("abc", 3);
        buffer.add("defg", 4);
        buffer.add("hij", 3);
        buffer.shrink(c.drop);
        EXPECT_EQ(buffer.size(), c.left.size());
        EXPECT_EQ(contents(buffer), c.left);
        EXPECT_EQ(static_cast<bool>(buffer), !c.left.empty());
    }
}

TEST(TcpOutBuffer, LargeAndSmallPiecesKeepTheirOrder)
{
    TcpOutBuffer buffer;
    std::string expected;
    for (int i = 0; i < 50; ++i) {
        std::string piece(i % 7 == 0 ? 100000 : 100 + i, static_cast<char>('a' + i % 26));
        buffer.add(piece.data(), piece.size());
        expected += piece;
    }
    buffer.shrink(150);
    EXPECT_EQ(contents(buffer), expected.substr(150));
    TcpOutBuffer moved(std::move(buffer));
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(moved.size(), expected.size() - 150);
}

TEST(TcpOutBuffer, SendtoWritesWhatTheSocketTakesAndKeepsTheRest)
{
    SocketPair pair;
    int small = 4096;
    ::setsockopt(pair.fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    TcpOutBuffer buffer;
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        std::string piece(3000, static_cast<char>('A' + i % 26));
        buffer.add(piece.data(), piece.size());
        expected += piece;
    }
    std::string received = pair.sendAll(buffer);
    EXPECT_EQ(received, expected);
}

TEST(TcpOutBuffer, SendtoWritesAtMostItsBoundPerCallToAPeerThatTakesEverything)
{
    SocketPair pair;
    // room for the whole queue at once, as a broker that drains fast gives
    int large = 64 * 1024 * 1024;
    if (::setsockopt(pair.fds[0], SOL_SOCKET, SO_SNDBUFFORCE, &large, sizeof large) != 0)
        GTEST_SKIP() << "no right to force a socket buffer this large";
    TcpOutBuffer buffer;
    std::string expected;
    for (int i = 0; expected.size() < 6 * TcpOutBuffer::maxSendPerCall; ++i) {
        std::string piece(50000, static_cast<char>('a' + i % 26));
        buffer.add(piece.data(), piece.size());
        expected += piece;
    }
    std::string received;
    while (buffer) {
        ssize_t sent = buffer.sendto(pair.fds[0]);
        ASSERT_GT(sent, 0);
        EXPECT_LE(static_cast<size_t>(sent), TcpOutBuffer::maxSendPerCall);
        received += pair.drain();
    }
    EXPECT_EQ(received, expected);
}

TEST(TcpInBuffer, ReadsWhatIsThereAndKeepsAnUnconsumedTail)
{
    SocketPair pair;
    TcpInBuffer buffer(16);
    ASSERT_EQ(::write(pair.fds[1], "0123456789", 10), 10);
    EXPECT_EQ(buffer.receivefrom(pair.fds[0], 7), 10);
    EXPECT_EQ(text(buffer), "0123456789");
    buffer.shrink(7);
    EXPECT_EQ(text(buffer), "789");
    ASSERT_EQ(::write(pair.fds[1], "abc", 3), 3);
    EXPECT_EQ(buffer.receivefrom(pair.fds[0], 7), 3);
    EXPECT_EQ(text(buffer), "789abc");
}

TEST(TcpInBuffer, GrowsToTheExpectedFrameAndRefusesBeyondItsBound)
{
    SocketPair pair;
    TcpInBuffer buffer(16);
    std::string frame(5000, 'f');
    ASSERT_EQ(::write(pair.fds[1], frame.data(), frame.size()), 5000);
    EXPECT_EQ(buffer.receivefrom(pair.fds[0], 5000), 5000);
    EXPECT_GE(buffer.capacity(), 5000u);
    EXPECT_EQ(text(buffer), frame);

    errno = 0;
    EXPECT_EQ(buffer.receivefrom(pair.fds[0], TcpInBuffer::maxCapacity + 1), -1);
    EXPECT_EQ(errno, ENOBUFS);
    EXPECT_EQ(text(buffer), frame);
}

TEST(TcpInBuffer, ReallocateNeverDropsHeldBytes)
{
    SocketPair pair;
    TcpInBuffer buffer(64);
    ASSERT_EQ(::write(pair.fds[1], "0123456789", 10), 10);
    buffer.receivefrom(pair.fds[0], 10);
    EXPECT_TRUE(buffer.reallocate(4));
    EXPECT_EQ(text(buffer), "0123456789");
    EXPECT_FALSE(buffer.reallocate(TcpInBuffer::maxCapacity + 1));
    EXPECT_EQ(buffer.receivefrom(pair.fds[0], 10), -1);
    EXPECT_EQ(errno, EAGAIN);
}

TEST(TcpOutBuffer, ReservedRoomTakesThePiecesThatFollowAndOutlivesADrain)
{
    TcpOutBuffer buffer;
    buffer.add("head", 4);
    const std::string large(200000, 'l');
    ASSERT_TRUE(buffer.reserve(large.size() + 8));
    EXPECT_EQ(buffer.reserved(), large.size() + 8);
    // sent and dropped before the reserved pieces come: the room stays
    buffer.shrink(4);
    EXPECT_EQ(buffer.reserved(), large.size() + 8);
    buffer.add("abcd", 4);
    buffer.add(large.data(), large.size());
    buffer.add("efgh", 4);
    EXPECT_EQ(buffer.reserved(), 0u);
    EXPECT_EQ(contents(buffer), "abcd" + large + "efgh");
}

TEST(TcpOutBuffer, RoomThatCannotBeHadIsRefusedAndChangesNothing)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers end the program on an allocation they cannot serve";
#endif
    TcpOutBuffer buffer;
    buffer.add("kept", 4);
    // far beyond any machine's memory
    EXPECT_FALSE(buffer.reserve(size_t(1) << 46));
    EXPECT_EQ(buffer.reserved(), 0u);
    EXPECT_EQ(contents(buffer), "kept");
}

TEST(TcpInBuffer, WantOfMemoryIsNamedApartFromAFrameBeyondTheBound)
{
    TcpInBuffer buffer(16);
    EXPECT_STREQ(buffer.refusal(TcpInBuffer::maxCapacity + 1), TcpInBuffer::tooLarge);
    EXPECT_STREQ(buffer.refusal(TcpInBuffer::maxCapacity), TcpInBuffer::outOfMemory);
}

namespace {

/** the body frames of a body as a copy would frame them */
std::string framed(const std::string &body, uint16_t channel, uint32_t payload)
{
    std::string all;
    for (size_t start = 0; start < body.size(); start += payload) {
        size_t size = std::min<size_t>(payload, body.size() - start);
        const char head[] = {3,
                             static_cast<char>(channel >> 8),
                             static_cast<char>(channel),
                             static_cast<char>(size >> 24),
                             static_cast<char>(size >> 16),
                             static_cast<char>(size >> 8),
                             static_cast<char>(size)};
        all.append(head, sizeof head).append(body, start, size).push_back(static_cast<char>(0xCE));
    }
    return all;
}

}

TEST(TcpOutBuffer, SharedBodyGoesOutFramedAsACopyWouldBeWithoutBeingCopied)
{
    struct Case
    {
        const char *name;
        size_t size;
        uint32_t payload;
        int sendBuffer;
    };
    const Case cases[] = {
        {"one frame shorter than the payload", 5, 16, 0},
        {"frames that fill the payload exactly", 64, 16, 0},
        {"a last frame of one byte", 65, 16, 0},
        {"many frames through a socket that takes little at a time", 300000, 4088, 4096},
        {"frames of the broker's usual size", 3 * 1024 * 1024 + 7, 131064, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto body = std::make_shared<std::string>(c.size, '\0');
        for (size_t at = 0; at < c.size; ++at) (*body)[at] = static_cast<char>(at * 13 + at / 251);
        std::weak_ptr<const std::string> watched = body;
        const std::string head = "method and header frames";
        TcpOutBuffer buffer;
        ASSERT_TRUE(buffer.reserveShared(head.size()));
        buffer.add(head.data(), head.size());
        buffer.share(SharedBody{body, {body->data(), body->size()}, 0x0102, c.payload});
        const std::string expected = head + framed(*body, 0x0102, c.payload);
        EXPECT_EQ(buffer.size(), expected.size());
        // every payload piece is described from the body itself
        iovec vectors[64];
        size_t count = buffer.fill(vectors, 64);
        size_t fromBody = 0;
        for (size_t index = 0; index < count; ++index) {
            auto *at = static_cast<const char *>(vectors[index].iov_base);
            if (at >= body->data() && at < body->data() + body->size()) ++fromBody;
        }
        EXPECT_GE(fromBody, std::min<size_t>(count / 3, (c.size + c.payload - 1) / c.payload));
        body.reset();
        EXPECT_FALSE(watched.expired());

        SocketPair pair;
        if (c.sendBuffer > 0) ::setsockopt(pair.fds[0], SOL_SOCKET, SO_SNDBUF, &c.sendBuffer, sizeof c.sendBuffer);
        std::string received = pair.sendAll(buffer);
        EXPECT_EQ(received.size(), expected.size());
        EXPECT_TRUE(received == expected) << "the bytes differ";
        // let go once written
        EXPECT_TRUE(watched.expired());
    }
}

TEST(TcpOutBuffer, SharedBodyFollowsWhatWasQueuedAndPrecedesWhatComesAfter)
{
    auto body = std::make_shared<std::string>(100, 'b');
    TcpOutBuffer buffer;
    buffer.add("before", 6);
    ASSERT_TRUE(buffer.reserveShared(4));
    buffer.add("head", 4);
    buffer.share(SharedBody{body, {body->data(), body->size()}, 1, 40});
    buffer.add("after", 5);
    // 03 0001 00000028 b*40 CE, twice, then 03 0001 00000014 b*20 CE
    EXPECT_EQ(contents(buffer), "beforehead" + framed(*body, 1, 40) + "after");
    // a part of a frame's head written leaves the rest of it first
    buffer.shrink(10 + 3);
    EXPECT_EQ(contents(buffer), framed(*body, 1, 40).substr(3) + "after");
}

TEST(TcpOutBuffer, PiecedBodyGoesOutFramedAsItsConcatenationWouldBeWhereverTheBordersFall)
{
    // a body of size bytes cut into three pieces at first and second, framed with payloads of 16
    struct Case
    {
        const char *name;
        size_t size;
        size_t first;
        size_t second;
    };
    const Case cases[] = {
        {"an empty first piece", 50, 0, 20},          {"an empty middle piece", 50, 20, 20},
        {"an empty last piece", 50, 20, 50},          {"a border one before a frame's end", 50, 15, 31},
        {"a border at a frame's end", 50, 16, 32},    {"a border one past a frame's end", 50, 17, 33},
        {"two borders in one frame", 50, 3, 5},       {"all three pieces in one frame", 10, 3, 6},
        {"a middle piece across frames", 100, 7, 90}, {"one byte in each piece", 3, 1, 2},
    };
    constexpr uint32_t payload = 16;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto text = std::make_shared<std::string>(c.size, '\0');
        for (size_t at = 0; at < c.size; ++at) (*text)[at] = static_cast<char>(at * 7 + 1);
        const char *data = text->data();
        BodyPieces pieces{{data, c.first}, {data + c.first, c.second - c.first}, {data + c.second, c.size - c.second}};
        EXPECT_EQ(pieces.size(), c.size);
        const std::string expected = "head" + framed(*text, 7, payload);
        TcpOutBuffer buffer;
        ASSERT_TRUE(buffer.reserveShared(4));
        buffer.add("head", 4);
        buffer.share(SharedBody{text, pieces, 7, payload});
        EXPECT_EQ(buffer.size(), expected.size());
        // whatever was written last, the rest is described from where it stopped
        for (size_t written = 0; written < expected.size(); ++written) {
            ASSERT_EQ(contents(buffer), expected.substr(written)) << "after " << written << " bytes";
            buffer.shrink(1);
        }
        EXPECT_FALSE(buffer);
    }
}

TEST(TcpOutBuffer, PiecedBodyThroughASocketThatTakesLittleAtATimeArrivesWhole)
{
    auto text = std::make_shared<std::string>(3 * 1024 * 1024 + 5, '\0');
    for (size_t at = 0; at < text->size(); ++at) (*text)[at] = static_cast<char>(at * 13 + at / 251);
    std::weak_ptr<const std::string> watched = text;
    // a result's small middle put in the midst of a large text, as a publisher makes it
    const std::string middle = "[ { \"code\": 200 } ]";
    auto owner = std::make_shared<std::pair<std::shared_ptr<std::string>, std::string>>(text, middle);
    const size_t at = 1500000;
    BodyPieces pieces{
        {text->data(), at}, {owner->second.data(), middle.size()}, {text->data() + at + 2, text->size() - at - 2}};
    const std::string whole = text->substr(0, at) + middle + text->substr(at + 2);
    TcpOutBuffer buffer;
    ASSERT_TRUE(buffer.reserveShared(4));
    buffer.add("head", 4);
    buffer.share(SharedBody{std::move(owner), pieces, 0x0102, 131064});
    text.reset();
    SocketPair pair;
    int sendBuffer = 4096;
    ::setsockopt(pair.fds[0], SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    std::string received = pair.sendAll(buffer);
    const std::string expected = "head" + framed(whole, 0x0102, 131064);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "the bytes differ";
    EXPECT_TRUE(watched.expired());
}
