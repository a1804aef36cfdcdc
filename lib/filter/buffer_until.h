#pragma once
#include <string>

#include "filter/buffer_size.h"
#include "filter/byte_set.h"
#include "filter/filter.h"

namespace Zorvane::Filter {

/**
 *  Splits the stream at delimiter bytes (a C string, read once; a zero byte
 *  always counts as a delimiter): every delimiter produces exactly one append
 *  on the next element carrying the piece before it; the delimiter itself is
 *  dropped. The piece after the last delimiter is held until the next
 *  delimiter, flush or destruction.
 */
class BufferUntil : public Filter
{
private:
    ByteSet _delimiters;
    std::string _held;
    BufferSize _size;

    size_t release();

public:
    BufferUntil(Result *next, const char *delimiters) : Filter(next), _delimiters(delimiters) {}
    ~BufferUntil() override;

    using Filter::process;
    size_t process(const char *data, size_t size, bool persistent) override;
    size_t flush() override;

    // the bytes and characters (ASCII bytes and UTF-8 lead bytes) held
    const BufferSize &held() const { return _size; }
    // the text of the unfinished piece
    const std::string &heldText() const { return _held; }
};

}
