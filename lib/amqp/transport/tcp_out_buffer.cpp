#include "amqp/transport/tcp_out_buffer.h"

#include <algorithm>
#include <new>
#include <utility>

#include <sys/socket.h>
#include <sys/uio.h>

#include "amqp/transport/openssl.h"

namespace AMQP {

TcpOutBuffer::TcpOutBuffer(TcpOutBuffer &&that) noexcept
    : _chunks(std::move(that._chunks)), _offset(that._offset), _size(that._size), _reserved(that._reserved)
{
    that._chunks.clear();
    that._offset = 0;
    that._size = 0;
    that._reserved = 0;
}

TcpOutBuffer &TcpOutBuffer::operator=(TcpOutBuffer &&that) noexcept
{
    if (this == &that) return *this;
    _chunks = std::move(that._chunks);
    _offset = that._offset;
    _size = that._size;
    _reserved = that._reserved;
    that._chunks.clear();
    that._offset = 0;
    that._size = 0;
    that._reserved = 0;
    return *this;
}

void TcpOutBuffer::add(const char *data, size_t size)
{
    if (size == 0) return;
    // appending within the reserved capacity never moves bytes a caller
    // of fill() may still describe
    bool gather = !_chunks.empty() && _chunks.back().size() + size <= _chunks.back().capacity();
    if (!gather) {
        _chunks.emplace_back();
        if (size < chunkSize) _chunks.back().reserve(chunkSize);
    }
    _chunks.back().insert(_chunks.back().end(), data, data + size);
    _size += size;
    _reserved -= std::min(_reserved, size);
}

bool TcpOutBuffer::reserve(size_t size) noexcept
{
    if (!_chunks.empty() && _chunks.back().capacity() - _chunks.back().size() >= size) {
        _reserved = size;
        return true;
    }
    try {
        std::vector<char> chunk;
        chunk.reserve(std::max(size, chunkSize));
        _chunks.push_back(std::move(chunk));
    } catch (const std::bad_alloc &) {
        return false;
    }
    _reserved = size;
    return true;
}

void TcpOutBuffer::shrink(size_t n)
{
    if (n >= _size) {
        // room still reserved stays
        if (_reserved > 0) {
            while (_chunks.size() > 1) _chunks.pop_front();
            _chunks.back().clear();
            _offset = 0;
            _size = 0;
            return;
        }
        _chunks.clear();
        _offset = 0;
        _size = 0;
        return;
    }
    _size -= n;
    while (n > 0) {
        size_t left = _chunks.front().size() - _offset;
        if (n < left) {
            _offset += n;
            return;
        }
        n -= left;
        _chunks.pop_front();
        _offset = 0;
    }
}

size_t TcpOutBuffer::fill(struct iovec *vectors, size_t maximum) const
{
    size_t count = 0;
    for (auto chunk = _chunks.begin(); chunk != _chunks.end() && count < maximum; ++chunk, ++count) {
        size_t skip = count == 0 ? _offset : 0;
        vectors[count].iov_base = const_cast<char *>(chunk->data() + skip);
        vectors[count].iov_len = chunk->size() - skip;
    }
    return count;
}

size_t TcpOutBuffer::trim(struct iovec *vectors, size_t count, size_t bytes)
{
    for (size_t index = 0; index < count; ++index) {
        if (vectors[index].iov_len >= bytes) {
            vectors[index].iov_len = bytes;
            return index + 1;
        }
        bytes -= vectors[index].iov_len;
    }
    return count;
}

ssize_t TcpOutBuffer::sendto(int socket)
{
    ssize_t total = 0;
    while (_size > 0 && static_cast<size_t>(total) < maxSendPerCall) {
        struct iovec vectors[maxVectors];
        struct msghdr message
        {};
        message.msg_iov = vectors;
        message.msg_iovlen = trim(vectors, fill(vectors, maxVectors), maxSendPerCall - static_cast<size_t>(total));
        ssize_t result = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (result <= 0) return total > 0 ? total : result;
        shrink(static_cast<size_t>(result));
        total += result;
    }
    return total;
}

int TcpOutBuffer::sendto(SSL *ssl)
{
    if (_size == 0) return 0;
    const std::vector<char> &chunk = _chunks.front();
    size_t size = std::min(chunk.size() - _offset, maxSslWrite);
    OpenSSL::ERR_clear_error();
    int result = OpenSSL::SSL_write(ssl, chunk.data() + _offset, static_cast<int>(size));
    if (result > 0) shrink(static_cast<size_t>(result));
    return result;
}

}
