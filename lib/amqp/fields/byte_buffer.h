/*
 * A Buffer over one contiguous block owned elsewhere. A move hands the view over and leaves the
 * source as a null view of size 0.
 */
#pragma once
#include <cstring>

#include "amqp/fields/buffer.h"

namespace AMQP {

// View of memory that someone else owns (a subclass may own it).
// Movable, not copyable.
class ByteBuffer : public Buffer
{
public:
    ByteBuffer(const char *data, size_t size) : _data(data), _size(size) {}
    ByteBuffer(ByteBuffer &&other) noexcept : _data(other._data), _size(other._size)
    {
        other._data = nullptr;
        other._size = 0;
    }
    ByteBuffer &operator=(ByteBuffer &&other) noexcept
    {
        // Without this check, a self-move would null the view.
        if (this == &other) return *this;
        _data = other._data;
        _size = other._size;
        other._data = nullptr;
        other._size = 0;
        return *this;
    }
    ByteBuffer(const ByteBuffer &) = delete;
    ByteBuffer &operator=(const ByteBuffer &) = delete;

    size_t size() const override { return _size; }
    char byte(size_t pos) const override { return _data[pos]; }
    // The block is contiguous, so the requested size is not needed.
    const char *data(size_t pos, size_t) const override { return _data + pos; }
    void *copy(size_t pos, size_t size, void *output) const override
    {
        // Skipping zero-size copies keeps the null pointer of a moved-from buffer away from
        // memcpy.
        if (size > 0) std::memcpy(output, _data + pos, size);
        return output;
    }

protected:
    const char *_data;
    size_t _size;
};

}
