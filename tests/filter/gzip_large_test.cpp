#include <cstring>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/mman.h>

#include "filter/gzip.h"
#include "filter/stream.h"
#include "support/fixtures/command.h"
#include "support/fixtures/files.h"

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
    // one pass of Python's gzip reader, which checks the trailer's CRC and
    // length, in pieces of 1 MiB (gzip -dc into pipes takes three times as
    // long): the byte count, then the last four bytes
    const std::string reader = "import sys, zlib\n"
                               "d = zlib.decompressobj(31)\n"
                               "count, tail = 0, b''\n"
                               "with open(sys.argv[1], 'rb') as f:\n"
                               "    while True:\n"
                               "        piece = d.unconsumed_tail or f.read(65536)\n"
                               "        if not piece: break\n"
                               "        out = d.decompress(piece, 1 << 20)\n"
                               "        count += len(out)\n"
                               "        tail = (tail + out[-4:])[-4:]\n"
                               "print(count if d.eof and not d.unused_data else 'unfinished')\n"
                               "sys.stdout.write(tail.decode('latin-1'))\n";
    std::string script = file.path + ".py";
    std::ofstream(script) << reader;
    EXPECT_EQ(command("python3 '" + script + "' '" + file.path + "'; rm -f '" + script + "'"),
              std::to_string(size) + "\ntail");
}
