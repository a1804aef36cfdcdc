#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include "amqp/buffer.h"

namespace AMQP {

class InBuffer;

// Guards one read: construction checks that `size` bytes remain (else
// "frame out of range"), destruction advances the cursor by them.
class BufferCheck
{
public:
    BufferCheck(InBuffer *buffer, size_t size);
    virtual ~BufferCheck();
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
    explicit InBuffer(const Buffer &buffer) : _buffer(buffer), _limit(buffer.size()) {}
    virtual ~InBuffer() = default;

    uint8_t nextUint8();
    int8_t nextInt8();
    uint16_t nextUint16();
    int16_t nextInt16();
    uint32_t nextUint32();
    int32_t nextInt32();
    uint64_t nextUint64();
    int64_t nextInt64();
    float nextFloat();
    double nextDouble();
    const char *nextData(size_t size);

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
    template <typename T> T nextNumber();

    const Buffer &_buffer;
    size_t _position = 0;
    size_t _limit;
    unsigned _nesting = 0;
};

// Gives back everything a decode consumed when it fails with an exception,
// so a failed decode consumes nothing.
class RewindOnFailure
{
public:
    explicit RewindOnFailure(InBuffer &buffer)
        : _buffer(buffer), _start(buffer.position()), _exceptions(std::uncaught_exceptions()) {}
    ~RewindOnFailure()
    {
        if (std::uncaught_exceptions() > _exceptions) _buffer.rewind(_start);
    }
    RewindOnFailure(const RewindOnFailure &) = delete;
    RewindOnFailure &operator=(const RewindOnFailure &) = delete;

private:
    InBuffer &_buffer;
    size_t _start;
    int _exceptions;
};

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
