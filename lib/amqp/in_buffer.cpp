/*
 * Implements InBuffer's bounds-checked reads. Each read builds a BufferCheck, which throws before
 * anything is copied when fewer bytes remain below the limit, and which advances the cursor when
 * it leaves scope, after the value is taken. Multi-byte numbers are copied raw and converted from
 * big-endian. Signed and floating-point reads reuse the unsigned ones and reinterpret the bits.
 */
#include "amqp/in_buffer.h"
#include <bit>
#include <cstring>
#include "amqp/byte_order.h"
#include "amqp/exception.h"

namespace AMQP {

namespace {

const char *const outOfRange = "frame out of range";

}

BufferCheck::BufferCheck(InBuffer *buffer, size_t size) : _buffer(buffer), _size(size)
{
    if (size > buffer->remaining()) throw ProtocolException(outOfRange);
}

BufferCheck::~BufferCheck()
{
    // Runs at scope end, so the read used the old position. If the constructor threw, this
    // destructor never runs and the cursor stays put.
    _buffer->_position += _size;
}

template <typename T> T InBuffer::nextNumber()
{
    BufferCheck check(this, sizeof(T));
    T value;
    _buffer.copy(_position, sizeof(T), &value);
    return bigEndian(value);
}

uint8_t InBuffer::nextUint8()
{
    BufferCheck check(this, 1);
    return static_cast<uint8_t>(_buffer.byte(_position));
}

int8_t InBuffer::nextInt8()
{
    return static_cast<int8_t>(nextUint8());
}

uint16_t InBuffer::nextUint16() { return nextNumber<uint16_t>(); }
int16_t InBuffer::nextInt16() { return static_cast<int16_t>(nextNumber<uint16_t>()); }
uint32_t InBuffer::nextUint32() { return nextNumber<uint32_t>(); }
int32_t InBuffer::nextInt32() { return static_cast<int32_t>(nextNumber<uint32_t>()); }
uint64_t InBuffer::nextUint64() { return nextNumber<uint64_t>(); }
int64_t InBuffer::nextInt64() { return static_cast<int64_t>(nextNumber<uint64_t>()); }
float InBuffer::nextFloat() { return std::bit_cast<float>(nextNumber<uint32_t>()); }
double InBuffer::nextDouble() { return std::bit_cast<double>(nextNumber<uint64_t>()); }

const char *InBuffer::nextData(size_t size)
{
    BufferCheck check(this, size);
    return _buffer.data(_position, size);
}

size_t InBuffer::narrow(size_t size)
{
    if (size > remaining()) throw ProtocolException(outOfRange);
    size_t previous = _limit;
    // Example: at position 7 with size 10, the limit becomes 17. The old limit is returned so the
    // caller can restore it with widen.
    _limit = _position + size;
    return previous;
}

void InBuffer::enter()
{
    // Depths 1 to 64 are allowed. The call that would reach 65 throws and leaves the count
    // unchanged.
    if (_nesting == maxNesting) throw ProtocolException("field nesting too deep");
    ++_nesting;
}

}
