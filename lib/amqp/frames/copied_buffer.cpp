#include "amqp/frames/copied_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "amqp/frames/frame.h"

namespace AMQP {

CopiedBuffer::CopiedBuffer(const Frame &frame)
    : _capacity(frame.totalSize()), _buffer(static_cast<char *>(std::malloc(_capacity))),
      _synchronous(frame.synchronous())
{
    if (_buffer == nullptr) throw std::bad_alloc();
    frame.fill(*this);
    if (frame.needsSeparator()) add(frameEnd);
}

CopiedBuffer::CopiedBuffer(CopiedBuffer &&other) noexcept
    : _capacity(other._capacity), _buffer(other._buffer), _size(other._size), _synchronous(other._synchronous)
{
    other._capacity = 0;
    other._buffer = nullptr;
    other._size = 0;
}

CopiedBuffer::~CopiedBuffer() { std::free(_buffer); }

void CopiedBuffer::append(const void *data, size_t size)
{
    // totalSize() of every frame is exactly what fill writes plus the end
    // octet; the check only keeps a faulty frame from writing past the block
    if (size > _capacity - _size) size = _capacity - _size;
    if (size == 0) return;
    std::memcpy(_buffer + _size, data, size);
    _size += size;
}

}
