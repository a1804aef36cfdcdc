#pragma once
#include <cstddef>

namespace Zorvane::Toolbox {

/**
 *  Asks the kernel to back the whole huge pages of a large block with huge
 *  pages where it can, for a block of millions of records written once, in
 *  order: each 4 KiB page first written costs a fault, which took more CPU
 *  than reading what the records describe. For a block that is written
 *  whole, so that no more memory is held; a block of less than two huge
 *  pages, or a kernel that says no, changes nothing.
 */
void preferHugePages(const void *block, size_t size);

/**
 *  The same for a mapping of the caller's own (page-aligned, as mmap or
 *  mremap gave it), advised whole: advice on a part of a mapping splits it
 *  in the kernel, and a mapping in pieces can no longer be remapped as one.
 *  preferHugePages() advises only the whole huge pages inside a block, so
 *  it is for blocks that are never remapped (those of a container, which
 *  grows by a copy, or of the C library, which copies when its remap fails).
 */
void preferHugePagesWhole(void *mapping, size_t size);

}
