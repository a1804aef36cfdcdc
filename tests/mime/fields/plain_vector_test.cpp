// The array of places that lists of millions of items keep: its items stay
// what they were through growth, shrinking, moves and copies on either side
// of the size from which it maps its block itself, and a large array is
// written once as it grows, its pages never copied into new ones. Counted
// (pages first touched), never timed.
#include "mime/fields/plain_vector.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>

using namespace Zorvane::Mime;

namespace {

// minor faults of this thread: each is a page first touched
long touchedPages()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

void expectCounting(const PlainVector<uint64_t> &items, size_t count, uint64_t from = 0)
{
    ASSERT_EQ(items.size(), count);
    for (size_t i = 0; i < count; ++i)
        if (items[i] != from + i) FAIL() << "item " << i << " is " << items[i];
}

}

TEST(PlainVector, ItemsStayThroughGrowthShrinkingMovesAndCopies)
{
    // from a few items to 16 MB, across the size from which the block is mapped
    for (size_t count : {size_t(3), size_t(100 * 1000), size_t(131072), size_t(2 * 1000 * 1000)}) {
        SCOPED_TRACE(count);
        PlainVector<uint64_t> items;
        for (size_t i = 0; i < count; ++i) items.push_back(i);
        expectCounting(items, count);
        items.shrink_to_fit();
        expectCounting(items, count);
        items.push_back(count);
        expectCounting(items, count + 1);

        PlainVector<uint64_t> copy(items);
        expectCounting(copy, count + 1);
        PlainVector<uint64_t> moved(std::move(items));
        expectCounting(moved, count + 1);
        EXPECT_TRUE(items.empty());

        // a large block appended to a small array, and a move over an array that holds a block
        std::vector<uint64_t> tail(count);
        for (size_t i = 0; i < count; ++i) tail[i] = 10 + i;
        PlainVector<uint64_t> small;
        small.append(tail.data(), tail.size());
        expectCounting(small, count, 10);
        small = std::move(copy);
        expectCounting(small, count + 1);
        small = moved;
        expectCounting(small, count + 1);

        small.truncate(1);
        small.shrink_to_fit();
        expectCounting(small, 1);
        small.truncate(0);
        small.shrink_to_fit();
        EXPECT_TRUE(small.empty());
        small.push_back(0);
        expectCounting(small, 1);
    }
}

TEST(PlainVector, ALargeArrayTouchesItsPagesOnceAsItGrows)
{
    // glibc maps no block under a threshold that a freed large block raises: then a realloc copies
    void *raising = std::malloc(size_t(30) << 20);
    ASSERT_NE(raising, nullptr);
    static_cast<volatile char *>(raising)[0] = 1;
    std::free(raising);

    constexpr size_t count = size_t(4) << 20;
    const long finalPages = long(count * sizeof(uint64_t) / 4096);
    const long before = touchedPages();
    PlainVector<uint64_t> items;
    for (size_t i = 0; i < count; ++i) items.push_back(i);
    items.shrink_to_fit();
    const long touched = touchedPages() - before;
    // each page of the final block once (fewer under huge pages), and a margin for what else a page of
    // it costs (a sanitizer's shadow); a copy at each doubling touched about twice the final block
    EXPECT_LT(touched, finalPages + finalPages / 4 + 64) << "final pages: " << finalPages;
    expectCounting(items, count);
}

TEST(PlainVector, GrowsByOddAppendsToSixtyFourMegabytesWithoutAFalseWantOfMemory)
{
    // 477 bytes at a time: capacities that are no power of two, blocks placed anywhere
    constexpr size_t piece = 477, total = size_t(64) << 20;
    std::vector<char> bytes(piece);
    PlainVector<char> items;
    size_t appended = 0, pieces = 0;
    for (; appended < total; appended += piece, ++pieces) {
        for (size_t i = 0; i < piece; ++i) bytes[i] = char((pieces + i) % 251);
        try {
            items.append(bytes.data(), piece);
        } catch (const std::bad_alloc &) {
            FAIL() << "refused at " << appended << " bytes";
        }
    }
    ASSERT_EQ(items.size(), appended);
    // every byte where it was written
    for (size_t at = 0; at < appended; at += 4093)
        ASSERT_EQ(items[at], char((at / piece + at % piece) % 251)) << "byte " << at;
    items.shrink_to_fit();
    EXPECT_EQ(items[appended - 1], char((pieces - 1 + piece - 1) % 251));
}

TEST(PlainVector, ABlockSomeoneElseSplitStillGrows)
{
    // advice on a part of the block (here that it is not to be inherited by a child) splits its mapping in
    // the kernel, and the whole can then no longer be remapped: the array copies it instead of taking that
    // for want of memory
    PlainVector<uint64_t> items;
    const size_t first = size_t(1) << 20;
    for (size_t i = 0; i < first; ++i) items.push_back(i);
    auto *start = const_cast<uint64_t *>(items.begin());
    ASSERT_EQ(madvise(start + 4096 / sizeof(uint64_t), 4096, MADV_DONTFORK), 0);
    for (size_t i = first; i < 4 * first; ++i) items.push_back(i);
    expectCounting(items, 4 * first);
}
