/*
 * Holds received bytes in one malloc'd block. receivefrom reads from a socket, or through TLS,
 * into the free room at the end; the connection consumes from the front, and shrink slides the
 * rest down. reserve makes room for the whole frame the connection expects plus one byte, bounded
 * by maxCapacity, and refusal tells why a reserve failed.
 */
#include "amqp/transport/tcp_in_buffer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include <unistd.h>

#include "amqp/transport/openssl.h"

namespace AMQP {

TcpInBuffer::TcpInBuffer(size_t capacity)
    : ByteBuffer(static_cast<char *>(std::malloc(capacity)), 0), _capacity(capacity)
{
    if (_data == nullptr) throw std::bad_alloc();
}

TcpInBuffer::TcpInBuffer(TcpInBuffer &&that) noexcept : ByteBuffer(std::move(that)), _capacity(that._capacity)
{
    that._capacity = 0;
}

TcpInBuffer &TcpInBuffer::operator=(TcpInBuffer &&that) noexcept
{
    if (this == &that) return *this;
    std::free(block());
    ByteBuffer::operator=(std::move(that));
    _capacity = that._capacity;
    that._capacity = 0;
    return *this;
}

TcpInBuffer::~TcpInBuffer() { std::free(block()); }

bool TcpInBuffer::reallocate(size_t size)
{
    // The size is clamped so held bytes are never cut: reallocate(0) on a buffer holding 300 bytes
    // resizes it to 300.
    size = std::max(size, _size);
    if (size > maxCapacity) return false;
    if (size == _capacity) return true;
    void *grown = std::realloc(block(), size);
    if (grown == nullptr) return false;
    _data = static_cast<char *>(grown);
    _capacity = size;
    return true;
}

bool TcpInBuffer::reserve(uint32_t expected)
{
    // room for the whole frame the connection waits for, and always for one
    // more byte so that an end of stream is seen
    size_t needed = std::max<size_t>(expected, _size + 1);
    // With 4096 bytes held in a 4096-byte block and expected 0, 4097 bytes are needed and the
    // block grows; with 10000 expected on an empty block it grows to 10000.
    return needed <= _capacity || reallocate(needed);
}

const char *TcpInBuffer::refusal(uint32_t expected) const
{
    return std::max<size_t>(expected, _size + 1) > maxCapacity ? tooLarge : outOfMemory;
}

int TcpInBuffer::receivefrom(SSL *ssl)
{
    // SSL_read takes an int length, so room beyond INT_MAX is offered only in part; no room is
    // made here, so the caller reserves first.
    constexpr size_t maxRead = std::numeric_limits<int>::max();
    int result = OpenSSL::SSL_read(ssl, block() + _size, static_cast<int>(std::min(_capacity - _size, maxRead)));
    if (result > 0) _size += static_cast<size_t>(result);
    return result;
}

ssize_t TcpInBuffer::receivefrom(int socket, uint32_t expected)
{
    if (!reserve(expected)) {
        errno = refusal(expected) == tooLarge ? ENOBUFS : ENOMEM;
        return -1;
    }
    ssize_t result = ::read(socket, block() + _size, _capacity - _size);
    if (result > 0) _size += static_cast<size_t>(result);
    return result;
}

void TcpInBuffer::shrink(size_t n)
{
    n = std::min(n, _size);
    if (n < _size) std::memmove(block(), _data + n, _size - n);
    _size -= n;
}

}
