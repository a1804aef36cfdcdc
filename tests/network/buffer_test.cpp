/*
 * Exercises Buffer, a chain of blocks that holds one byte stream. Bytes enter through append of a
 * range or of iovec arrays with leading bytes skipped, through reserve and release, and through
 * readfrom on a descriptor. They leave or are read through shrink from the front, copyto,
 * iteration, find and the contiguous view from buffer. The helpers read a buffer back by two
 * independent paths, so one path going wrong shows against the other. A seeded random test
 * compares the chain with a plain string, and a long stream test bounds its memory.
 */
#include "network/buffer.h"

#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

using Zorvane::Network::Buffer;

namespace {

// An offset and size of zero ask copyto for everything from the front, and the count it returns
// must equal size().
std::string contents(const Buffer &buffer)
{
    std::string result(buffer.size(), '\0');
    EXPECT_EQ(buffer.copyto(result.data(), 0, 0), buffer.size());
    return result;
}

// Reads the same bytes through the iterator, so increment must cross every block border that
// copyto crosses.
std::string iterated(const Buffer &buffer)
{
    std::string result;
    for (auto it = buffer.begin(); it != buffer.end(); ++it) result.push_back(*it);
    return result;
}

// Deterministic letters that differ from one offset to the next, so a byte moved or lost shows;
// with seed 0 the first bytes are 'a', 'h', 'o' as i*7 steps through the alphabet.
std::string pattern(size_t size, size_t seed = 0)
{
    std::string result(size, '\0');
    for (size_t i = 0; i < size; ++i) result[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
    return result;
}

}

TEST(Buffer, SmallAppendsFillOneBlock)
{
    Buffer buffer;
    std::string expected;
    for (int i = 0; i < 10; ++i) {
        std::string part = pattern(100, i);
        EXPECT_EQ(buffer.append(part.data(), part.size()), 100u);
        expected += part;
    }
    // Ten appends of 100 bytes share the default 1024-byte block, and 1024 - 1000 leaves the 24
    // spare bytes checked below.
    EXPECT_EQ(buffer.size(), 1000u);
    EXPECT_EQ(buffer.blocks(), 1u);
    EXPECT_EQ(buffer.trailingempty(), 24u);
    EXPECT_EQ(contents(buffer), expected);
    EXPECT_EQ(iterated(buffer), expected);
}

TEST(Buffer, LargeAppendGetsOwnBlockAndRaisesBlockSize)
{
    Buffer buffer;
    std::string big = pattern(10000);
    buffer.append(big.data(), big.size());
    EXPECT_EQ(buffer.blocks(), 1u);
    // The 10000-byte append fills one block exactly, and later blocks are made 5000 bytes large.
    EXPECT_EQ(buffer.blockSize(), 5000u);
    EXPECT_EQ(buffer.trailingempty(), 0u);

    // the next small append opens a block of the raised size
    buffer.append("xyz", 3);
    EXPECT_EQ(buffer.blocks(), 2u);
    // The new block has the raised size: 5000 minus the 3 bytes written leaves 4997.
    EXPECT_EQ(buffer.trailingempty(), 4997u);
    EXPECT_EQ(contents(buffer), big + "xyz");
}

TEST(Buffer, VectorAppendSkipsLeadingBytes)
{
    Buffer buffer;
    std::string a = "hello ", b = "chained ", c = "world";
    iovec iov[3] = {{a.data(), a.size()}, {b.data(), b.size()}, {c.data(), c.size()}};
    // The vectors hold 6, 8 and 5 bytes; skipping 8 drops "hello " and the "ch" of the second,
    // which leaves 11 bytes.
    EXPECT_EQ(buffer.append(iov, 3, 8), 11u);
    EXPECT_EQ(contents(buffer), "ained world");
    // A skip of 100 is past the 19 bytes offered, so nothing is appended.
    EXPECT_EQ(buffer.append(iov, 3, 100), 0u);
    EXPECT_EQ(buffer.size(), 11u);
}

TEST(Buffer, FindAcrossBlockBorderAndJoinedView)
{
    Buffer buffer;
    // 1023 bytes plus "\r" fill the first block exactly, so "\nrest" opens a second block and
    // "\r\n" straddles the border.
    std::string first = pattern(1023) + "\r";
    buffer.append(first.data(), first.size());
    buffer.append("\nrest", 5);
    ASSERT_EQ(buffer.blocks(), 2u);

    EXPECT_EQ(buffer.find("\r\n", 0, 2), 1023u);
    EXPECT_EQ(buffer.find('\n', 0), 1024u);
    EXPECT_EQ(buffer.find("\r\nx", 0, 3), Buffer::npos);
    EXPECT_EQ(buffer.find("rest", 1025, 4), 1025u);
    EXPECT_EQ(buffer.find("rest", 2000, 4), Buffer::npos);
    EXPECT_EQ(buffer.find('r', 2000), Buffer::npos);

    // Offsets 1020 to 1028 take the last 4 bytes of the first block and all 5 of the second, so
    // buffer must return one contiguous run built from both.
    const char *view = buffer.buffer(1020, 9);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::string(view, 9), first.substr(1020) + "\nrest");
    // Ten bytes from 1020 would end at 1030, one past the 1029 held, so no view is given.
    EXPECT_EQ(buffer.buffer(1020, 10), nullptr);
    EXPECT_EQ(contents(buffer), first + "\nrest");
    EXPECT_EQ(iterated(buffer), first + "\nrest");

    // appending after a join keeps the order
    buffer.append("!", 1);
    EXPECT_EQ(contents(buffer), first + "\nrest!");
    EXPECT_EQ(buffer.find('!', 0), 1029u);
}

TEST(Buffer, ShrinkWithinAndAcrossBlocks)
{
    Buffer buffer;
    std::string data = pattern(3000);
    for (size_t i = 0; i < data.size(); i += 100) buffer.append(data.data() + i, 100);
    buffer.shrink(10);
    EXPECT_EQ(contents(buffer), data.substr(10));
    // With the first shrink this drops 2010 bytes, more than the 1024-byte first block, so the
    // front moves into a later block.
    buffer.shrink(2000);
    EXPECT_EQ(contents(buffer), data.substr(2010));
    EXPECT_EQ(iterated(buffer), data.substr(2010));
    // find counts offsets from the current front, like the string with its first 2010 bytes cut.
    EXPECT_EQ(buffer.find(data[2500], 0), data.substr(2010).find(data[2500]));
    buffer.append("tail", 4);
    EXPECT_EQ(contents(buffer), data.substr(2010) + "tail");
}

TEST(Buffer, ShrinkOfWholeSizeEmptiesAndFreesTrailingCapacity)
{
    Buffer buffer;
    std::string data = pattern(100000);
    for (size_t i = 0; i < data.size(); i += 1000) buffer.append(data.data() + i, 1000);
    EXPECT_GT(buffer.blocks(), 2u);
    // Dropping more than is held empties the buffer instead of failing.
    buffer.shrink(buffer.size() + 5);
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_TRUE(buffer.empty());
    // An emptied chain must keep one block or at most 4096 spare bytes, so the capacity of a large
    // burst is not held on to.
    EXPECT_TRUE(buffer.blocks() == 1 || buffer.trailingempty() <= 4096);
    EXPECT_EQ(buffer.copyto(nullptr, 0, 0), 0u);

    buffer.append("again", 5);
    EXPECT_EQ(contents(buffer), "again");
}

TEST(Buffer, CopyToFromOffset)
{
    Buffer buffer;
    buffer.append("0123456789", 10);
    char dest[16] = {};
    // Offset 4 with size 0 copies from there to the end: 6 of the 10 bytes.
    EXPECT_EQ(buffer.copyto(dest, 4, 0), 6u);
    EXPECT_EQ(std::string(dest, 6), "456789");
    // The size is clipped to what lies past the offset; from 8 only 2 bytes remain.
    EXPECT_EQ(buffer.copyto(dest, 8, 100), 2u);
    EXPECT_EQ(buffer.copyto(dest, 10, 0), 0u);
    EXPECT_EQ(buffer.copyto(dest, 11, 1), 0u);
}

TEST(Buffer, CopyToVectorsPointsAtHeldBytes)
{
    Buffer buffer;
    std::string big = pattern(2000);
    buffer.append("ab", 2);
    buffer.append(big.data(), big.size());
    buffer.append("cd", 2);
    // 2 + 2000 + 2 bytes held; dropping the "a" leaves 2003, starting with "b".
    buffer.shrink(1);
    iovec iov[4];
    // Fills up to 4 iovecs over the held bytes from offset 0, where size 0 means all, and returns
    // how many it used.
    size_t count = buffer.copyto(iov, 4, 0, 0);
    std::string joined;
    for (size_t i = 0; i < count; ++i) joined.append(static_cast<char *>(iov[i].iov_base), iov[i].iov_len);
    EXPECT_EQ(joined, "b" + big + "cd");
    // the small appends filled the first block before the rest opened a second
    EXPECT_EQ(buffer.copyto(iov, 1, 0, 0), 1u);
    // The first block held 1024 bytes; after shrink(1) its vector covers 1023.
    EXPECT_EQ(iov[0].iov_len, 1023u);
    // From offset 1 the 10 bytes lie inside the first block, so one vector is enough.
    EXPECT_EQ(buffer.copyto(iov, 4, 1, 10), 1u);
    EXPECT_EQ(iov[0].iov_len, 10u);
}

TEST(Buffer, ReserveThenReleaseKeepsTheFilledPart)
{
    Buffer buffer;
    buffer.append("head", 4);
    // reserve grows the size at once by the whole area: 4 + 100 = 104 before anything is written.
    char *area = buffer.reserve(100);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area[0], 0);
    EXPECT_EQ(buffer.size(), 104u);
    memcpy(area, "0123456789", 10);
    // Gives back the last 60 reserved bytes: 104 - 60 = 44 remain.
    buffer.release(60);
    EXPECT_EQ(buffer.size(), 44u);
    EXPECT_EQ(contents(buffer).substr(0, 14), "head0123456789");
    buffer.append("x", 1);
    EXPECT_EQ(contents(buffer).size(), 45u);
    EXPECT_EQ(contents(buffer).back(), 'x');
}

TEST(Buffer, ReleaseAcrossBlocksNeverTouchesConsumedFront)
{
    Buffer buffer;
    std::string data = pattern(3000);
    buffer.append(data.data(), 1000);
    buffer.append(data.data() + 1000, 1000);
    buffer.shrink(300);
    // Of the 1700 bytes left after the shrink, releasing 1200 from the back keeps 500, bytes 300
    // to 799, crossing a block border without reaching the dropped front.
    buffer.release(1200);
    EXPECT_EQ(contents(buffer), data.substr(300, 500));
    buffer.append("z", 1);
    EXPECT_EQ(contents(buffer), data.substr(300, 500) + "z");
    // More than the 501 bytes held is released, which leaves the buffer empty.
    buffer.release(1000);
    EXPECT_TRUE(buffer.empty());
}

TEST(Buffer, ReadFromDescriptorAcrossManyAreas)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::string data = pattern(50000);
    ASSERT_EQ(write(fds[0], data.data(), data.size()), ssize_t(data.size()));
    Buffer buffer;
    buffer.append("x", 1);
    size_t total = 0;
    while (total < data.size()) {
        // One call may return fewer bytes than are waiting, so the loop repeats until all 50000
        // arrived.
        ssize_t result = buffer.readfrom(fds[1], 70000);
        ASSERT_GT(result, 0);
        total += size_t(result);
    }
    EXPECT_EQ(contents(buffer), "x" + data);
    close(fds[0]);
    // With the writer closed, readfrom reports end of stream as 0 and adds nothing.
    EXPECT_EQ(buffer.readfrom(fds[1], 100), 0);
    EXPECT_EQ(buffer.size(), data.size() + 1);
    close(fds[1]);
    // A failed read returns a negative value, and the unchanged size shows no reserved bytes were
    // left behind.
    EXPECT_LT(buffer.readfrom(fds[1], 100), 0);
    EXPECT_EQ(buffer.size(), data.size() + 1);
}

TEST(Buffer, SwapExchangesEverything)
{
    Buffer a, b;
    std::string big = pattern(10000);
    a.append(big.data(), big.size());
    b.append("small", 5);
    a.swap(b);
    EXPECT_EQ(contents(a), "small");
    EXPECT_EQ(contents(b), big);
    // The block size moves with the contents: a gets the default 1024 and b the 5000 raised by the
    // big append.
    EXPECT_EQ(a.blockSize(), 1024u);
    EXPECT_EQ(b.blockSize(), 5000u);
    a.append("er", 2);
    b.append("!", 1);
    EXPECT_EQ(contents(a), "smaller");
    EXPECT_EQ(contents(b), big + "!");
}

// every operation against a plain string as the model, in random order
TEST(Buffer, RandomOperationsMatchAString)
{
    // A fixed seed repeats the same steps on every run, so the step named by SCOPED_TRACE can be
    // replayed.
    std::mt19937 random(12345);
    Buffer buffer;
    std::string model;
    for (int step = 0; step < 4000; ++step) {
        SCOPED_TRACE(step);
        switch (random() % 7) {
        case 0:
        case 1: {
            // One append in eight may be up to 19999 bytes, larger than a block; the others stay
            // below 700.
            std::string part = pattern(random() % (random() % 8 == 0 ? 20000 : 700), step);
            buffer.append(part.data(), part.size());
            model += part;
            break;
        }
        case 2: {
            std::string a = pattern(random() % 300, step), b = pattern(random() % 3000, step + 1);
            iovec iov[2] = {{a.data(), a.size()}, {b.data(), b.size()}};
            size_t skip = random() % 400;
            buffer.append(iov, 2, skip);
            // The skip may exceed both vectors, in which case nothing is appended; the model clips
            // it the same way.
            model += (a + b).substr(std::min(skip, a.size() + b.size()));
            break;
        }
        case 3: {
            size_t size = random() % (model.size() / 2 + 3000);
            buffer.shrink(size);
            model.erase(0, std::min(size, model.size()));
            break;
        }
        case 4: {
            // keep is below size and may be 0, so release always gives back at least one byte.
            size_t size = random() % 12000 + 1, keep = random() % size;
            char *area = buffer.reserve(size);
            memset(area, 'R', keep);
            buffer.release(size - keep);
            model += std::string(keep, 'R');
            break;
        }
        case 5: {
            if (model.empty()) break;
            // size is at least 1 and offset plus size never passes the end, so a view must be
            // given.
            size_t offset = random() % model.size(), size = random() % (model.size() - offset) + 1;
            const char *view = buffer.buffer(offset, size);
            ASSERT_NE(view, nullptr);
            ASSERT_EQ(std::string(view, size), model.substr(offset, size));
            break;
        }
        case 6: {
            if (model.size() < 4) break;
            size_t at = random() % (model.size() - 3);
            std::string needle = model.substr(at, 3);
            // The needle comes from the model and from is at most its offset, so both searches
            // find a match.
            size_t from = random() % (at + 1);
            ASSERT_EQ(buffer.find(needle.data(), from, 3), model.find(needle, from));
            ASSERT_EQ(buffer.find(needle[0], from), model.find(needle[0], from));
            break;
        }
        }
        ASSERT_EQ(buffer.size(), model.size());
        // Full copies are costly, so contents are compared every 50 steps while the size is
        // compared on every step.
        if (step % 50 == 0) {
            ASSERT_EQ(contents(buffer), model);
            ASSERT_EQ(iterated(buffer), model);
        }
    }
}

// a fast client's stream: every read lands in a block of its own and leaves
// a partial record behind, which is joined with the next read and consumed
TEST(Buffer, StreamOfRecordsStraddlingAppendsStaysBounded)
{
    // The record sizes lie around the 16384-byte read: below it, above it, one byte either side,
    // and several reads long.
    constexpr size_t piece = 16384, pieces = 600;
    struct Case
    {
        size_t record;
    } cases[] = {{1000}, {20000}, {16383}, {16385}, {70000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.record);
        // the stream repeats with a period that is no multiple of the record or the piece
        const size_t period = c.record * 7 + 13;
        const std::string once = pattern(period, c.record);
        // Reading a piece or a record from any offset below the period stays inside the string;
        // for records of 1000 the period is 7013, and four copies, 28052 bytes, exceed 7013 +
        // 16384.
        std::string stream = once;
        while (stream.size() < period + std::max(piece, c.record)) stream += once;
        Buffer buffer;
        size_t produced = 0, consumed = 0, peak = 0;
        for (size_t i = 0; i < pieces; ++i) {
            buffer.append(stream.data() + produced % period, piece);
            produced += piece;
            while (buffer.size() >= c.record) {
                const char *view = buffer.buffer(0, c.record);
                ASSERT_NE(view, nullptr);
                ASSERT_EQ(memcmp(view, stream.data() + consumed % period, c.record), 0) << consumed;
                buffer.shrink(c.record);
                consumed += c.record;
            }
            ASSERT_EQ(buffer.size(), produced - consumed);
            peak = std::max(peak, buffer.capacity());
        }
        // what is held, one record and one read, with the spare blocks the chain keeps
        EXPECT_LE(peak, 2 * (c.record + piece) + 4 * piece);
        EXPECT_LE(buffer.blocks(), 8u);
    }
}
