/*
 * Queues outgoing bytes as a list of chunks, each holding plain bytes that may be followed by a
 * Run. A Run is a shared body sent as AMQP body frames: their heads are built here and their
 * payload is pointed to, not copied. fill describes the unsent part as iovecs starting _offset
 * into the front chunk, and shrink drops what was written. sendto(int) passes those vectors to
 * sendmsg, while sendto(SSL) hands OpenSSL one contiguous piece, copying small ones together into
 * _record. reserve and reserveShared make room ahead, so a following add of that size, or a share,
 * needs no new chunk.
 */
#include "amqp/transport/tcp_out_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include <sys/socket.h>
#include <sys/uio.h>

#include "amqp/frames/frame.h"
#include "amqp/transport/openssl.h"

namespace AMQP {

namespace {

constexpr uint8_t bodyFrameType = 3;
constexpr size_t frameHeadSize = 7;
// what a frame costs beside its payload: its head and the end octet
constexpr size_t frameOverhead = frameHeadSize + 1;
const char endOctet = static_cast<char>(frameEnd);

// The head is the type octet, the channel in two big-endian octets and the payload size in four;
// channel 1 with size 4096 gives 03 00 01 00 00 10 00.
void writeHead(char *head, uint16_t channel, uint32_t size)
{
    head[0] = static_cast<char>(bodyFrameType);
    head[1] = static_cast<char>(channel >> 8);
    head[2] = static_cast<char>(channel);
    for (int index = 0; index < 4; ++index) head[3 + index] = static_cast<char>(size >> (24 - 8 * index));
}

}

TcpOutBuffer::TcpOutBuffer(TcpOutBuffer &&that) noexcept { *this = std::move(that); }

TcpOutBuffer &TcpOutBuffer::operator=(TcpOutBuffer &&that) noexcept
{
    if (this == &that) return *this;
    _chunks = std::move(that._chunks);
    _offset = that._offset;
    _size = that._size;
    _reserved = that._reserved;
    _sharing = that._sharing;
    _record = std::move(that._record);
    _repeat = that._repeat;
    that._chunks.clear();
    that._offset = 0;
    that._size = 0;
    that._reserved = 0;
    that._sharing = false;
    that._record.clear();
    that._repeat = 0;
    return *this;
}

uint64_t TcpOutBuffer::Run::total() const
{
    const uint64_t size = body.size();
    if (size == 0) return 0;
    // The frame count is rounded up: 10000 bytes with payload 4096 make 3 frames, costing 10000 +
    // 3 * 8 = 10024 bytes.
    uint64_t frames = (size + body.payload - 1) / body.payload;
    return size + frames * frameOverhead;
}

size_t TcpOutBuffer::Run::parts(uint64_t start, uint64_t payload, Part *out) const
{
    const char *head = payload == body.payload ? full : last;
    size_t count = 0;
    out[count++] = Part{head, frameHeadSize};
    // the spans of the pieces that [start, start + payload) of their concatenation covers
    body.body.visit(start, payload, [&](const char *data, uint64_t length) { out[count++] = Part{data, length}; });
    out[count++] = Part{&endOctet, 1};
    return count;
}

size_t TcpOutBuffer::Run::fill(uint64_t offset, struct iovec *vectors, size_t maximum) const
{
    const uint64_t stride = uint64_t(body.payload) + frameOverhead;
    const uint64_t size = body.size();
    // Every frame before the last is a full stride, so the offset divides cleanly. With payload
    // 4096 (stride 4104), offset 5000 is frame 1, 896 bytes in: past its 7-byte head and 889 bytes
    // into its payload.
    uint64_t frame = offset / stride;
    uint64_t within = offset % stride;
    size_t count = 0;
    for (uint64_t start = frame * body.payload; start < size && count < maximum; start += body.payload) {
        uint64_t payload = std::min<uint64_t>(body.payload, size - start);
        // the frame's parts, of which the first within bytes are out already
        Part frameParts[maxParts];
        const size_t partCount = parts(start, payload, frameParts);
        for (size_t part = 0; part < partCount; ++part) {
            const auto [data, length] = frameParts[part];
            if (within >= length) {
                within -= length;
                continue;
            }
            // The vectors ran out mid-frame; the next fill resumes from the offset that shrink
            // advances.
            if (count == maximum) return count;
            vectors[count].iov_base = const_cast<char *>(data + within);
            vectors[count].iov_len = static_cast<size_t>(length - within);
            ++count;
            within = 0;
        }
    }
    return count;
}

void TcpOutBuffer::add(const char *data, size_t size)
{
    if (size == 0) return;
    // appending within the reserved capacity never moves bytes a caller
    // of fill() may still describe; nothing follows a run in its chunk
    bool gather = !_chunks.empty() && _chunks.back().run.total() == 0 &&
                  _chunks.back().bytes.size() + size <= _chunks.back().bytes.capacity();
    if (!gather) {
        // Small data opens a chunk reserved at chunkSize, so later small adds gather into it
        // without moving it; larger data gets a chunk of its own size.
        _chunks.emplace_back();
        if (size < chunkSize) _chunks.back().bytes.reserve(chunkSize);
    }
    _chunks.back().bytes.insert(_chunks.back().bytes.end(), data, data + size);
    _size += size;
    _reserved -= std::min(_reserved, size);
}

bool TcpOutBuffer::reserve(size_t size) noexcept
{
    if (!_chunks.empty() && _chunks.back().run.total() == 0 &&
        _chunks.back().bytes.capacity() - _chunks.back().bytes.size() >= size) {
        _reserved = size;
        return true;
    }
    try {
        Chunk chunk;
        chunk.bytes.reserve(std::max(size, chunkSize));
        _chunks.push_back(std::move(chunk));
    } catch (const std::bad_alloc &) {
        return false;
    }
    _reserved = size;
    return true;
}

bool TcpOutBuffer::reserveShared(size_t size) noexcept
{
    // the run takes the place of the last chunk: no allocation is left for share()
    if (!reserve(size)) return false;
    _sharing = true;
    return true;
}

void TcpOutBuffer::share(const SharedBody &body) noexcept
{
    _sharing = false;
    // An empty body or a zero payload adds no run, since total() divides by the payload; the
    // reserved chunk is left as it is.
    if (_chunks.empty() || body.size() == 0 || body.payload == 0) return;
    Run &run = _chunks.back().run;
    run.body = body;
    writeHead(run.full, body.channel, body.payload);
    // 10000 bytes with payload 4096 leave 1808 for the last head; 8192 bytes leave 0, so the last
    // head carries a full 4096.
    uint64_t rest = body.size() % body.payload;
    writeHead(run.last, body.channel, static_cast<uint32_t>(rest == 0 ? body.payload : rest));
    _size += static_cast<size_t>(run.total());
    _reserved = 0;
}

void TcpOutBuffer::shrink(size_t n)
{
    if (n >= _size) {
        // room still reserved stays, with its chunk
        if (_reserved > 0 || _sharing) {
            while (_chunks.size() > 1) _chunks.pop_front();
            _chunks.back().bytes.clear();
            _chunks.back().run = Run();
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
        // The front chunk's size counts its bytes and then its run, as fill reads it; a partial
        // write only moves _offset.
        uint64_t left = _chunks.front().size() - _offset;
        if (n < left) {
            _offset += n;
            return;
        }
        n -= static_cast<size_t>(left);
        _chunks.pop_front();
        _offset = 0;
    }
}

size_t TcpOutBuffer::fill(struct iovec *vectors, size_t maximum) const
{
    size_t count = 0;
    for (auto chunk = _chunks.begin(); chunk != _chunks.end() && count < maximum; ++chunk) {
        size_t skip = chunk == _chunks.begin() ? _offset : 0;
        if (skip < chunk->bytes.size()) {
            vectors[count].iov_base = const_cast<char *>(chunk->bytes.data() + skip);
            vectors[count].iov_len = chunk->bytes.size() - skip;
            ++count;
        }
        // An offset past the chunk's bytes lies in its run: with 100 bytes and _offset 130, the
        // run starts 30 bytes in.
        uint64_t into = skip > chunk->bytes.size() ? skip - chunk->bytes.size() : 0;
        if (chunk->run.total() > into) count += chunk->run.fill(into, vectors + count, maximum - count);
    }
    return count;
}

size_t TcpOutBuffer::trim(struct iovec *vectors, size_t count, size_t bytes)
{
    for (size_t index = 0; index < count; ++index) {
        // Cuts the list to at most bytes: lengths 100, 200 and 300 trimmed to 250 keep 100 and 150
        // and return 2.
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
    // Partial writes are retried until the buffer is empty or maxSendPerCall bytes went out, which
    // bounds one call.
    while (_size > 0 && static_cast<size_t>(total) < maxSendPerCall) {
        struct iovec vectors[maxVectors];
        struct msghdr message
        {};
        message.msg_iov = vectors;
        message.msg_iovlen = trim(vectors, fill(vectors, maxVectors), maxSendPerCall - static_cast<size_t>(total));
        // With MSG_NOSIGNAL a closed peer yields an EPIPE failure instead of SIGPIPE.
        ssize_t result = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        // A failure after some bytes went out reports those bytes; only a first sendmsg that fails
        // or writes nothing returns its own result, with errno as it left it.
        if (result <= 0) return total > 0 ? total : result;
        shrink(static_cast<size_t>(result));
        total += result;
    }
    return total;
}

bool TcpOutBuffer::gathering() noexcept
{
    if (!_record.empty()) return true;
    try {
        _record.resize(tlsRecord);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

size_t TcpOutBuffer::piece(const char *&data) noexcept
{
    struct iovec vectors[maxVectors];
    size_t count = fill(vectors, maxVectors);
    if (count == 0) return 0;
    // a repeat offers what the first try did: the front is unchanged since
    size_t length = _repeat;
    // A fresh piece is the front vector alone, capped at maxSendPerCall, when it fills a TLS
    // record or no record could be allocated; otherwise it is up to tlsRecord bytes taken from the
    // front vectors.
    if (length == 0) {
        size_t queued = 0;
        for (size_t index = 0; index < count && queued < tlsRecord; ++index) queued += vectors[index].iov_len;
        // without room to gather, the small piece goes alone
        bool alone = vectors[0].iov_len >= tlsRecord || !gathering();
        length = alone ? std::min(vectors[0].iov_len, maxSendPerCall) : std::min(queued, tlsRecord);
    }
    // A lone small vector gives a length equal to its size, so it is sent in place without a copy.
    if (vectors[0].iov_len >= length) {
        data = static_cast<const char *>(vectors[0].iov_base);
        return length;
    }
    size_t gathered = 0;
    for (size_t index = 0; index < count && gathered < length; ++index) {
        size_t part = std::min(vectors[index].iov_len, length - gathered);
        std::memcpy(_record.data() + gathered, vectors[index].iov_base, part);
        gathered += part;
    }
    data = _record.data();
    return gathered;
}

int TcpOutBuffer::sendto(SSL *ssl)
{
    if (_size == 0) return 0;
    const char *data = nullptr;
    size_t length = piece(data);
    if (length == 0) return 0;
    // Clears OpenSSL's error queue so that errors read after SSL_write belong to this call.
    OpenSSL::ERR_clear_error();
    int result = OpenSSL::SSL_write(ssl, data, static_cast<int>(length));
    // without the partial-write mode OpenSSL writes all of a piece or none
    _repeat = result > 0 ? 0 : length;
    if (result > 0) shrink(static_cast<size_t>(result));
    return result;
}

}
