/*
 * Passes MADV_HUGEPAGE to the kernel for large blocks, either for the whole huge pages inside a
 * block or for a whole mapping, ignoring the result.
 */
#include "toolbox/huge_pages.h"

#include <cstdint>

#include <sys/mman.h>

namespace Zorvane::Toolbox {

namespace {

// the size of a huge page, and the blocks worth placing in them
constexpr uintptr_t hugePage = uintptr_t(1) << 21;
constexpr size_t hugeBlock = 2 * hugePage;

}

void preferHugePages(const void *block, size_t size)
{
    if (size < hugeBlock) return;
    const auto start = reinterpret_cast<uintptr_t>(block);
    // Rounds the start up and the end down to 2 MiB: a 4 MiB block at 0x1ff000 gives 0x200000 to
    // 0x400000, one huge page.
    const uintptr_t first = (start + hugePage - 1) & ~(hugePage - 1), last = (start + size) & ~(hugePage - 1);
    if (last > first) madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
}

void preferHugePagesWhole(void *mapping, size_t size)
{
    if (size >= hugeBlock) madvise(mapping, size, MADV_HUGEPAGE);
}

}
