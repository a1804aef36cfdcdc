#pragma once
#include <cstddef>
#include <deque>
#include <limits>
#include <vector>

#include <sys/types.h>

#include "amqp/fields/shared_body.h"

struct iovec;
typedef struct ssl_st SSL;

namespace AMQP {

// Bytes waiting to be written to a socket, in order. Small additions are
// gathered into chunks so that a burst of frames costs few allocations and
// goes out in few system calls. A large body shared with its owner is not
// copied: its frames are described from where it lies, each frame's head and
// end octet made beside it. Movable; the source is left empty.
class TcpOutBuffer
{
public:
    // The most one SSL_write takes: its length is an int.
    static constexpr size_t maxSslWrite = std::numeric_limits<int>::max();
    // The most one sendto(int) writes; the rest waits for the next writable
    // event. Also the most one sendto(SSL *) offers.
    static constexpr size_t maxSendPerCall = 1024 * 1024;
    // The plaintext of one TLS record: small pieces are gathered up to it.
    static constexpr size_t tlsRecord = 16 * 1024;

    TcpOutBuffer() = default;
    TcpOutBuffer(TcpOutBuffer &&that) noexcept;
    TcpOutBuffer &operator=(TcpOutBuffer &&that) noexcept;
    TcpOutBuffer(const TcpOutBuffer &) = delete;
    TcpOutBuffer &operator=(const TcpOutBuffer &) = delete;

    // Appends a copy of the bytes. Throws std::bad_alloc when memory runs
    // out beyond what reserve() made room for.
    void add(const char *data, size_t size);
    // Makes room for the next size bytes added, so that adding them cannot
    // run out of memory; false (nothing changed) when the room cannot be had.
    bool reserve(size_t size) noexcept;
    // The same, and room for the shared body that follows those bytes.
    bool reserveShared(size_t size) noexcept;
    // Appends the body frames of a shared body, after the reservation's
    // bytes; only after reserveShared(), and then it cannot fail.
    void share(const SharedBody &body) noexcept;
    // Bytes of a reservation not yet added.
    size_t reserved() const { return _reserved; }
    size_t size() const { return _size; }
    explicit operator bool() const { return _size > 0; }

    // Drops n bytes from the front; n at or above size() empties the buffer.
    void shrink(size_t n);

    // Describes up to maximum pieces from the front; returns their count.
    size_t fill(struct iovec *vectors, size_t maximum) const;

    // Writes as much as the socket takes with scatter-gather writes, at most
    // maxSendPerCall bytes, so that a peer that drains a large publication
    // as fast as it comes never keeps the loop in one call. Returns the bytes
    // written, or the failed sendmsg result when nothing was.
    ssize_t sendto(int socket);

    // Writes the next piece through TLS: the first queued piece, at most
    // maxSendPerCall bytes of it, when it fills a TLS record; else the
    // small pieces at the front (a frame's head and end octet, a few small
    // frames) gathered with the start of what follows into one record.
    // Returns 0 when nothing is queued, else the SSL_write result
    // (positive: the piece is sent). A write that OpenSSL asks to repeat is
    // offered again with the same bytes and length, as OpenSSL demands.
    int sendto(SSL *ssl);
    // The queue starts with the bytes of a write of length bytes that
    // OpenSSL asked to repeat (made by a direct SSL_write of the caller).
    void repeat(size_t length) { _repeat = length; }

private:
    // cuts the count pieces described to the first bytes; returns the pieces left
    static size_t trim(struct iovec *vectors, size_t count, size_t bytes);
    // the bytes the next TLS write offers, their length returned
    size_t piece(const char *&data) noexcept;
    // the gathered record's room, made once; false when memory runs out for it
    bool gathering() noexcept;

    // additions up to this size are gathered into one chunk
    static constexpr size_t chunkSize = 64 * 1024;
    // pieces per sendmsg
    static constexpr size_t maxVectors = 64;

    // body frames written from a body its owner keeps alive
    struct Run
    {
        SharedBody body;
        // the heads of a full frame and of the last one
        char full[7] = {};
        char last[7] = {};
        // frames times head and end, plus the body
        uint64_t total() const;
        // describes the frames from offset on into at most maximum pieces; returns their count
        size_t fill(uint64_t offset, struct iovec *vectors, size_t maximum) const;

        // one span of a frame as it goes out
        struct Part
        {
            const char *data;
            uint64_t length;
        };
        // a frame's head, the spans of its payload (a frame may span pieces) and its end octet
        static constexpr size_t maxParts = BodyPieces::most + 2;
        // the parts of the frame of payload bytes from start of the body; returns their count
        size_t parts(uint64_t start, uint64_t payload, Part *out) const;
    };
    // gathered bytes, and a run that follows them
    struct Chunk
    {
        std::vector<char> bytes;
        Run run;
        uint64_t size() const { return bytes.size() + run.total(); }
    };

    std::deque<Chunk> _chunks;
    // bytes of the first chunk already written
    size_t _offset = 0;
    size_t _size = 0;
    size_t _reserved = 0;
    // the last chunk is kept for a shared body to come
    bool _sharing = false;
    // where small pieces are gathered into one TLS record
    std::vector<char> _record;
    // the length of the TLS write to repeat, 0 when none
    size_t _repeat = 0;
};

}
