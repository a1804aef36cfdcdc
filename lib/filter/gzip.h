#pragma once
#include <zlib.h>

#include "filter/filter.h"

namespace Zorvane::Filter {

/**
 *  Compresses the stream with deflate, in the gzip format or raw. The stream
 *  is finished (gzip trailer included) by finish() or by the destructor, so
 *  the next element must still exist then. Blocks of any size are taken:
 *  zlib gets them in pieces its 32-bit counts can hold.
 */
class Gzip : public Filter
{
private:
    // output areas and the largest piece of input handed to zlib at once
    static constexpr size_t outputSize = 4096;
    static constexpr uInt inputLimit = 1u << 30;

    z_stream _stream{};
    bool _open = false;
    bool _finished = false;

    bool start(bool raw);
    // runs deflate with the flush mode until it wants no more room; passes
    // the output on; returns the last result of deflate
    int run(int flush, size_t &count);

public:
    explicit Gzip(Result *next, bool raw = false);
    ~Gzip() override;

    using Filter::process;
    size_t process(const char *data, size_t size, bool persistent) override;
    // a sync flush of what was compressed so far; the next element is not flushed
    size_t flush() override;

    // ends the compressed stream now; true when zlib completed it
    bool finish();

    // drops the stream (pending output is lost) and starts a new one
    bool reset(bool raw);
};

}
