#pragma once
#include <cstddef>
#include <cstdint>

#include <sys/types.h>

#include "amqp/fields/byte_buffer.h"

typedef struct ssl_st SSL;

namespace AMQP {

// Received bytes not yet consumed by the AMQP connection, in one block
// obtained with malloc that it owns. Movable (the block moves with it).
class TcpInBuffer : public ByteBuffer
{
public:
    // The size of a connection's buffer until the frame size is negotiated.
    static constexpr size_t initialCapacity = 4096;
    // Larger frames than this are refused even when the broker sets no limit.
    static constexpr size_t maxCapacity = 64 * 1024 * 1024;
    // The failure text of a frame beyond maxCapacity.
    static constexpr const char *tooLarge = "frame size exceeded";
    // The failure text when memory runs out for what is read or written.
    static constexpr const char *outOfMemory = "out of memory";

    // Throws std::bad_alloc when the block cannot be had.
    explicit TcpInBuffer(size_t capacity);
    TcpInBuffer(TcpInBuffer &&that) noexcept;
    TcpInBuffer &operator=(TcpInBuffer &&that) noexcept;
    ~TcpInBuffer() override;

    size_t capacity() const { return _capacity; }

    // Reads what the socket holds, as much as there is room for, and makes
    // room first for at least the expected bytes (a whole frame) and at
    // least one more byte. Returns the read result; -1 with errno ENOBUFS
    // when the expected size exceeds maxCapacity, ENOMEM when memory runs out.
    ssize_t receivefrom(int socket, uint32_t expected);

    // Makes room for at least the expected bytes (a whole frame) and at
    // least one more byte; false when that exceeds maxCapacity or memory
    // runs out.
    bool reserve(uint32_t expected);
    // Why reserve() failed for the expected size: tooLarge or outOfMemory.
    const char *refusal(uint32_t expected) const;

    // Reads through TLS into the room made by reserve(); returns the
    // SSL_read result.
    int receivefrom(SSL *ssl);

    // Drops the first n bytes (consumed by the connection).
    void shrink(size_t n);

    // Resizes the block; never below the bytes it holds. False when memory
    // runs out or the size exceeds maxCapacity (the block is kept then).
    bool reallocate(size_t size);

private:
    char *block() const { return const_cast<char *>(_data); }

    size_t _capacity;
};

}
