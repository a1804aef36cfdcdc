/*
 * Reads a stream in blocks and hands each to process(), never as persistent.
 */
#include "filter/filter.h"

#include "filter/stream_reader.h"

namespace Zorvane::Filter {

size_t Filter::process(std::istream &stream)
{
    return readBlocks(stream, [this](const char *data, size_t size) { return process(data, size, false); });
}

}
