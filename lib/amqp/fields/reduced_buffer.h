#pragma once
#include "amqp/fields/buffer.h"

namespace AMQP {

// View of another buffer without its first `skip` bytes. Copies nothing;
// the underlying buffer must outlive it.
class ReducedBuffer : public Buffer
{
public:
    ReducedBuffer(const Buffer &buffer, size_t skip) : _buffer(buffer), _skip(skip) {}

    size_t size() const override { return _buffer.size() - _skip; }
    char byte(size_t pos) const override { return _buffer.byte(pos + _skip); }
    const char *data(size_t pos, size_t size) const override { return _buffer.data(pos + _skip, size); }
    void *copy(size_t pos, size_t size, void *output) const override { return _buffer.copy(pos + _skip, size, output); }

private:
    const Buffer &_buffer;
    size_t _skip;
};

}
