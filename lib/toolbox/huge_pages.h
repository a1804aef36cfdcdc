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

}
