/*
 * Unit tests for the buffer types. They cover InBuffer reading big-endian numbers and failing a
 * short read without moving, OutBuffer writing, ReducedBuffer views from an offset, and moves of
 * ByteBuffer and CopiedBuffer. They also check how PassthroughBuffer stages small appends into
 * writes to the handler, and that stack_ptr replaces its object in place. PiecesFrame controls
 * exactly which appends a frame makes, and CallSizes records the size of each onData call.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "../wire.h"
#include "amqp/channel/connection_handler.h"
#include "amqp/channel/exception.h"
#include "amqp/fields/byte_buffer.h"
#include "amqp/fields/in_buffer.h"
#include "amqp/fields/reduced_buffer.h"
#include "amqp/frames/copied_buffer.h"
#include "amqp/frames/passthrough_buffer.h"
#include "amqp/transport/stack_ptr.h"

using Wire::bytes;
using Wire::hex;

namespace {

// A frame that writes the given pieces, one append each.
class PiecesFrame : public AMQP::Frame
{
public:
    // When separator is true, totalSize counts one end octet that fill never writes; the buffer
    // must add it, as the AddsEndOctetWhenFrameNeedsIt test shows.
    PiecesFrame(std::vector<std::string> pieces, bool separator = true)
        : _pieces(std::move(pieces)), _separator(separator)
    {}
    uint32_t totalSize() const override
    {
        size_t total = _separator ? 1 : 0;
        for (const auto &piece : _pieces) total += piece.size();
        return static_cast<uint32_t>(total);
    }
    void fill(AMQP::OutBuffer &buffer) const override
    {
        for (const auto &piece : _pieces) buffer.add(piece.data(), piece.size());
    }
    bool needsSeparator() const override { return _separator; }
    bool synchronous() const override { return true; }

private:
    std::vector<std::string> _pieces;
    bool _separator;
};

// Keeps each onData call's size apart, so tests can tell merged writes from separate ones.
class CallSizes : public AMQP::ConnectionHandler
{
public:
    void onData(AMQP::Connection *, const char *buffer, size_t size) override
    {
        sizes.push_back(size);
        data.append(buffer, size);
    }
    std::vector<size_t> sizes;
    std::string data;
};

}

TEST(InBuffer, ReadsBigEndianNumbersOfEveryWidth)
{
    // Worked values: 01 02 is 258, FF FE is -2, 3F C0 00 00 is the float 1.5, and 80 read as int8
    // is -128.
    Wire::Bytes input(
        bytes("01 02  FF FE  00 00 00 01  FF FF FF FF FF FF FF FE  3F C0 00 00  40 09 21 FB 54 44 2D 18  80"));
    AMQP::InBuffer in(input.buffer);
    EXPECT_EQ(in.nextUint16(), 258);
    EXPECT_EQ(in.nextInt16(), -2);
    EXPECT_EQ(in.nextUint32(), 1u);
    EXPECT_EQ(in.nextInt64(), -2);
    EXPECT_EQ(in.nextFloat(), 1.5f);
    EXPECT_DOUBLE_EQ(in.nextDouble(), M_PI);
    EXPECT_EQ(in.nextInt8(), -128);
    EXPECT_EQ(in.remaining(), 0u);
}

TEST(InBuffer, ShortReadFailsAndConsumesNothing)
{
    Wire::Bytes input(bytes("01 02 03"));
    AMQP::InBuffer in(input.buffer);
    // A 4-byte read from 3 bytes throws and leaves the position at 0, so the same bytes stay
    // readable afterwards.
    try {
        in.nextUint32();
        FAIL() << "read past the end";
    } catch (const AMQP::ProtocolException &error) {
        EXPECT_STREQ(error.what(), "frame out of range");
    }
    EXPECT_EQ(in.position(), 0u);
    EXPECT_EQ(in.nextUint16(), 258);
    EXPECT_EQ(in.nextData(1)[0], 3);
    // A zero-length read at the end is not out of range.
    EXPECT_NO_THROW(in.nextData(0));
    EXPECT_EQ(in.position(), 3u);
}

TEST(OutBuffer, WritesBigEndian)
{
    Wire::StringOut out;
    out.add(uint32_t{1});
    out.add(int16_t{-2});
    out.add(uint64_t{0x0102030405060708});
    out.add(1.5f);
    out.add(std::string("ab"));
    EXPECT_EQ(hex(out.text), "00 00 00 01 FF FE 01 02 03 04 05 06 07 08 3F C0 00 00 61 62");
}

TEST(ReducedBuffer, SkipsLeadingBytes)
{
    std::string data(20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i);
    AMQP::ByteBuffer whole(data.data(), data.size());
    // Offset 10 makes byte 0 of the view byte 10 of the whole; an offset equal to the size gives
    // an empty view.
    AMQP::ReducedBuffer reduced(whole, 10);
    EXPECT_EQ(reduced.size(), 10u);
    EXPECT_EQ(reduced.byte(0), 10);
    EXPECT_EQ(reduced.data(2, 1)[0], 12);
    EXPECT_EQ(AMQP::ReducedBuffer(whole, 20).size(), 0u);
}

TEST(ByteBuffer, MoveLeavesSourceEmpty)
{
    std::string data = "abc";
    AMQP::ByteBuffer first(data.data(), data.size());
    AMQP::ByteBuffer second(std::move(first));
    EXPECT_EQ(first.size(), 0u);
    EXPECT_EQ(second.size(), 3u);
    EXPECT_EQ(second.byte(2), 'c');
}

TEST(PassthroughBuffer, MergesSmallPiecesAndPassesLargeOnes)
{
    struct Case
    {
        const char *name;
        std::vector<size_t> pieces;
        std::vector<size_t> calls;
    };
    // Expectations show a 4096-byte staging area. 7 + 4 + 2 merge into one call of 13. A 5000-byte
    // piece flushes the staged 100 and then goes alone. 4000 + 96 fill exactly 4096, so the next
    // byte starts a second call. 4000 + 200 would overflow, so the 200 goes in its own call.
    const Case cases[] = {
        {"small pieces merge", {7, 4, 2}, {13}},
        {"large piece flushes staged bytes first", {100, 5000}, {100, 5000}},
        {"exactly full staging, then one more byte", {4000, 96, 1}, {4096, 1}},
        {"a piece of exactly 4096 is staged", {4096}, {4096}},
        {"staged bytes then a piece that overflows", {4000, 200}, {4000, 200}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> pieces;
        std::string expected;
        // Each piece gets its own letter, so a reordering shows up in the joined data.
        char next = 'a';
        for (size_t size : c.pieces) {
            pieces.emplace_back(size, next++);
            expected += pieces.back();
        }
        CallSizes handler;
        {
            AMQP::PassthroughBuffer buffer(nullptr, &handler, PiecesFrame(pieces, false));
        }
        EXPECT_EQ(handler.sizes, c.calls);
        EXPECT_EQ(handler.data, expected);
    }
}

TEST(PassthroughBuffer, AddsEndOctetWhenFrameNeedsIt)
{
    CallSizes handler;
    {
        AMQP::PassthroughBuffer buffer(nullptr, &handler, PiecesFrame({"ab"}));
    }
    EXPECT_EQ(hex(handler.data), "61 62 CE");
}

TEST(CopiedBuffer, HoldsExactlyTheFrame)
{
    // Three appended bytes plus the end octet CE.
    AMQP::CopiedBuffer withEnd(PiecesFrame({"ab", "c"}));
    EXPECT_EQ(hex(std::string(withEnd.data(), withEnd.size())), "61 62 63 CE");
    EXPECT_TRUE(withEnd.synchronous());

    // Without a separator the copy holds exactly the appended bytes.
    AMQP::CopiedBuffer withoutEnd(PiecesFrame({"AMQP"}, false));
    EXPECT_EQ(std::string(withoutEnd.data(), withoutEnd.size()), "AMQP");
}

TEST(CopiedBuffer, MoveLeavesSourceEmpty)
{
    AMQP::CopiedBuffer source(PiecesFrame({"abc"}));
    AMQP::CopiedBuffer target(std::move(source));
    EXPECT_EQ(source.data(), nullptr);
    EXPECT_EQ(source.size(), 0u);
    // 4 is the three bytes plus the end octet; the moved-from buffer holds no data and has size 0.
    EXPECT_EQ(target.size(), 4u);
}

TEST(StackPtr, ConstructReplacesTheHeldObject)
{
    struct Counted
    {
        explicit Counted(int &alive) : alive(alive) { ++alive; }
        ~Counted() { --alive; }
        int &alive;
    };
    int alive = 0;
    {
        AMQP::stack_ptr<Counted> holder;
        EXPECT_FALSE(holder);
        holder.construct(alive);
        // Constructing into an occupied holder destroys the old object first, so only one is
        // alive.
        holder.construct(alive);
        EXPECT_TRUE(holder);
        EXPECT_EQ(alive, 1);
        holder.reset();
        EXPECT_EQ(alive, 0);
        holder.construct(alive);
    }
    // The holder's destruction ends the object that was constructed last.
    EXPECT_EQ(alive, 0);
}
