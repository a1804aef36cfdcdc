/*
 * Checks the Gzip filter against the system gzip tool and a Recorder. 24 MiB of mixed random and
 * repetitive bytes, fed in random block sizes with empty blocks included, must decompress to the
 * same bytes. The other tests cover an empty block, a sync flush, raw output without a header, and
 * reset dropping the data written before it.
 */
#include "filter/gzip.h"

#include <cstdio>
#include <fstream>
#include <random>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "chain.h"
#include "filter/stream.h"
#include "support/fixtures/command.h"
#include "support/fixtures/files.h"

using namespace Zorvane::Filter;
using Support::command;
using Support::TempFile;

TEST(Gzip, RandomBlockSizesDecompressByteIdentical)
{
    constexpr size_t total = 24 << 20;
    // 24 << 20 is 24 MiB and 5 << 20 is 5 MiB, so a few large blocks cover the data.
    constexpr size_t largestBlock = 5 << 20;
    std::mt19937_64 random(11);
    // half random bytes, half compressible text
    std::string data(total, '\0');
    for (size_t i = 0; i < total / 2; ++i) data[i] = static_cast<char>(random());
    // The second half repeats the 9 bytes "log line ", so it compresses well while the random
    // first half barely does.
    for (size_t i = total / 2; i < total; ++i) data[i] = "log line "[i % 9];

    TempFile file;
    {
        std::ofstream out(file.path, std::ios::binary);
        Stream sink(&out);
        Gzip gzip(&sink);
        std::uniform_int_distribution<size_t> size(0, largestBlock);
        size_t blocks = 0, empty = 0;
        for (size_t offset = 0; offset < total; ++blocks) {
            // every fifth block is empty
            size_t piece = blocks % 5 == 4 ? 0 : std::min(size(random), total - offset);
            if (piece == 0) ++empty;
            gzip.process(data.data() + offset, piece, false);
            offset += piece;
        }
        EXPECT_GT(empty, 0u);
    }
    // gzip -t checks the whole file, trailer included, before the bytes themselves are compared.
    EXPECT_EQ(command("gzip -t '" + file.path + "' && echo ok"), "ok\n");
    EXPECT_TRUE(command("gzip -dc '" + file.path + "'") == data);
}

TEST(Gzip, EmptyBlockReturnsZeroAndSyncFlushMakesOutputReadable)
{
    Recorder recorder;
    Gzip gzip(&recorder);
    EXPECT_EQ(gzip.process("", 0, false), 0u);
    gzip.process("hello", false);
    // flush returns the bytes it wrote, and the check below shows it does not pass the flush on to
    // the sink.
    EXPECT_GT(gzip.flush(), 0u);
    // a sync flush ends with the empty stored block 00 00 ff ff
    std::string joined = recorder.joined();
    ASSERT_GE(joined.size(), 4u);
    EXPECT_EQ(joined.substr(joined.size() - 4), std::string("\x00\x00\xff\xff", 4));
    EXPECT_EQ(recorder.flushes, 0u);
}

TEST(Gzip, RawHasNoHeaderAndResetStartsANewMember)
{
    std::string raw = through([](Result *next) { return std::make_unique<Gzip>(next, true); }, {"abc"});
    ASSERT_FALSE(raw.empty());
    // Raw output must not start with the gzip magic bytes 1f 8b.
    EXPECT_NE(raw.substr(0, 2), "\x1f\x8b");

    TempFile file;
    {
        std::ofstream out(file.path, std::ios::binary);
        Stream sink(&out);
        Gzip gzip(&sink, true);
        gzip.process("lost", false);
        EXPECT_TRUE(gzip.reset(false));
        gzip.process("kept", false);
        EXPECT_TRUE(gzip.finish());
    }
    // gzip -dc must give only "kept": what was processed before the reset does not come out.
    EXPECT_EQ(command("gzip -dc '" + file.path + "'"), "kept");
}
