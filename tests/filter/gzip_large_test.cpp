#include "filter/gzip.h"
#include "filter/stream.h"
#include "support/command.h"
#include "support/files.h"
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/mman.h>

using namespace Zorvane::Filter;
using Support::command;
using Support::TempFile;

// a block beyond zlib's 32-bit counts: 4 GiB of zero pages and a tail
TEST(Gzip, BlockLargerThan32BitsIsFedWhole)
{
    constexpr size_t size = (size_t(4) << 30) + 4096;
    void *area = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    char *data = static_cast<char *>(area);
    std::memcpy(data + size - 4, "tail", 4);
    TempFile file;
    {
        std::ofstream out(file.path, std::ios::binary);
        Stream sink(&out);
        Gzip gzip(&sink);
        gzip.process(data, size, false);
    }
    munmap(area, size);
    // one pass of gzip: the byte count, then the last four bytes
    std::string line = "gzip -dc '" + file.path + "' | tee >(tail -c 4 > '" + file.path + ".tail') | wc -c";
    EXPECT_EQ(command("bash -c \"" + line + "\"; cat '" + file.path + ".tail'; rm -f '" + file.path + ".tail'"),
              std::to_string(size) + "\ntail");
}
