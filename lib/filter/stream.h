#pragma once
#include <ostream>

#include "filter/result.h"

namespace Zorvane::Filter {

/**
 *  Sink that writes to an output stream (not owned). Counts are the growth of
 *  the stream's write position, so a failing stream reports what it really
 *  took; a stream without positions reports the block sizes.
 */
class Stream : public Result
{
private:
    std::ostream *_stream;

    size_t growth(std::streampos before, size_t fallback) const;

public:
    explicit Stream(std::ostream *stream) : _stream(stream) {}

    using Result::append;
    size_t append(const char *data, size_t size, bool persistent) override;
    size_t flush() override;
};

}
