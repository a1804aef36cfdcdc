#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "amqp/fields/buffer.h"
#include "amqp/fields/byte_order.h"

namespace AMQP {

class InBuffer;

// Guards one read: construction checks that `size` bytes remain (else
// "frame out of range"), destruction advances the cursor by them.
class BufferCheck
{
public:
    inline BufferCheck(InBuffer *buffer, size_t size);
    inline virtual ~BufferCheck();
    BufferCheck(const BufferCheck &) = delete;
    BufferCheck &operator=(const BufferCheck &) = delete;

private:
    InBuffer *_buffer;
    size_t _size;
};

// Bounds-checked big-endian reading cursor over a Buffer (not owned).
// Reads never go past the limit, which is the end of the buffer unless a
// decoder narrowed it to the end of a frame's payload or of a table.
class InBuffer
{
public:
    // A Buffer gives any run of its bytes as one contiguous block, so the
    // cursor asks for the whole block once and reads from it directly.
    explicit InBuffer(const Buffer &buffer) : _buffer(buffer), _limit(buffer.size()), _bytes(buffer.data(0, _limit)) {}
    virtual ~InBuffer() = default;

    // Every read of a received frame passes here, so they are inline.
    uint8_t nextUint8()
    {
        BufferCheck check(this, 1);
        return static_cast<uint8_t>(_bytes[_position]);
    }
    int8_t nextInt8() { return static_cast<int8_t>(nextUint8()); }
    uint16_t nextUint16() { return nextNumber<uint16_t>(); }
    int16_t nextInt16() { return static_cast<int16_t>(nextNumber<uint16_t>()); }
    uint32_t nextUint32() { return nextNumber<uint32_t>(); }
    int32_t nextInt32() { return static_cast<int32_t>(nextNumber<uint32_t>()); }
    uint64_t nextUint64() { return nextNumber<uint64_t>(); }
    int64_t nextInt64() { return static_cast<int64_t>(nextNumber<uint64_t>()); }
    float nextFloat() { return std::bit_cast<float>(nextNumber<uint32_t>()); }
    double nextDouble() { return std::bit_cast<double>(nextNumber<uint64_t>()); }
    const char *nextData(size_t size)
    {
        BufferCheck check(this, size);
        return _bytes + _position;
    }

    size_t position() const { return _position; }
    size_t remaining() const { return _limit - _position; }

    // Moves the cursor back to an earlier position (a failed decode
    // gives back what it consumed).
    void rewind(size_t position) { _position = position; }

    // Lets reads reach only the next `size` bytes; "frame out of range"
    // when fewer remain. Returns the limit to restore with `widen`.
    size_t narrow(size_t size);
    void widen(size_t limit) { _limit = limit; }

    // Tables and arrays nest; the depth a peer may make the decoder recurse
    // to is bounded ("field nesting too deep").
    static constexpr unsigned maxNesting = 64;
    void enter();
    void leave() { --_nesting; }

protected:
    const Buffer &buffer() const { return _buffer; }

private:
    friend class BufferCheck;
    template <typename T> T nextNumber()
    {
        BufferCheck check(this, sizeof(T));
        T value;
        std::memcpy(&value, _bytes + _position, sizeof(T));
        return bigEndian(value);
    }
    [[noreturn]] static void outOfRange();

    const Buffer &_buffer;
    size_t _position = 0;
    size_t _limit;
    const char *_bytes;
    unsigned _nesting = 0;
};

// Runs a decode and gives back everything it consumed when it fails with
// an exception, so a failed decode consumes nothing. (try/catch costs
// nothing on the path that succeeds, which every received frame takes.)
template <typename Decode> auto rewindOnFailure(InBuffer &buffer, Decode &&decode) -> decltype(decode())
{
    size_t start = buffer.position();
    try {
        return decode();
    } catch (...) {
        buffer.rewind(start);
        throw;
    }
}

// Keeps reads inside the next `size` bytes for its lifetime.
class BoundedRead
{
public:
    BoundedRead(InBuffer &buffer, size_t size) : _buffer(buffer), _limit(buffer.narrow(size)) {}
    ~BoundedRead() { _buffer.widen(_limit); }
    BoundedRead(const BoundedRead &) = delete;
    BoundedRead &operator=(const BoundedRead &) = delete;

private:
    InBuffer &_buffer;
    size_t _limit;
};

BufferCheck::BufferCheck(InBuffer *buffer, size_t size) : _buffer(buffer), _size(size)
{
    if (size > buffer->remaining()) InBuffer::outOfRange();
}

BufferCheck::~BufferCheck() { _buffer->_position += _size; }

// One level of table or array nesting, for the lifetime of a container's decode.
class NestedRead
{
public:
    explicit NestedRead(InBuffer &buffer) : _buffer(buffer) { _buffer.enter(); }
    ~NestedRead() { _buffer.leave(); }
    NestedRead(const NestedRead &) = delete;
    NestedRead &operator=(const NestedRead &) = delete;

private:
    InBuffer &_buffer;
};

}
