#include "filter/result.h"

#include "filter/stream_reader.h"

namespace Zorvane::Filter {

// Each block is appended as non-persistent, because the block buffer is reused for the next read.
size_t Result::append(std::istream &stream)
{
    return readBlocks(stream, [this](const char *data, size_t size) { return append(data, size, false); });
}

}
