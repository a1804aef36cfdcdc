/*
 * Keeps one request's reading state for its connection. The head scanner and Progress time the
 * head from its first byte, then frame() switches to counting a known length or to reading chunks.
 * discard() drops a body nobody reads, and drops everything once chunks cannot be framed.
 * overdue() and slow() turn Progress figures into verdicts for the connection, take calls hand
 * over collectors and clear them, and clip() rescans the answer with a second scanner to keep only
 * its head.
 */
#include "httpd/server/request_cycle.h"

#include "httpd/http/header.h"
#include "httpd/http/method.h"
#include "httpd/server/server.h"
#include "network/buffer.h"

namespace Zorvane::Httpd {

RequestCycle::RequestCycle(const Server *server) : _server(server) {}

// the transfer's class is whole here
RequestCycle::~RequestCycle() = default;

HeadScanner::Result RequestCycle::scanHead(const Network::Buffer &input, double now)
{
    // An empty scanner means this input starts a head, so its bound and its rate run from here.
    if (_head.size() == 0) {
        _headStart = now;
        _progress.begin(now);
    }
    const size_t before = _head.size();
    const HeadScanner::Result result = _head.scan(input);
    // Only the bytes scanned in this call count toward the rate; the scanner resumes after those
    // it has already seen.
    if (_head.size() > before) _progress.add(_head.size() - before, now, _server->rateGrace());
    return result;
}

size_t RequestCycle::takeHead()
{
    const size_t length = _head.size();
    // The reset makes inHead() false, so the next scanHead() restarts the clock.
    _head.reset();
    _progress.end();
    return length;
}

void RequestCycle::begin(const Header &header)
{
    _version = header.version();
    _mustClose = false;
    // Only HEAD makes the answer bodiless; the response-head scanner is reset so that clip() finds
    // this answer's head.
    _bodiless = header.method().code() == Method::head;
    _responseHead.reset();
}

bool RequestCycle::frame(const Header &header, double now)
{
    const bool chunked = header.chunked();
    if (chunked) {
        _remaining = 0;
        _chunks = ChunkedBody();
    } else {
        // A negative content length counts as none: _remaining becomes 0, so bodyComplete() holds
        // at once.
        _remaining = static_cast<uint64_t>(std::max<int64_t>(header.contentLength(), 0));
    }
    _progress.begin(now);
    return chunked;
}

bool RequestCycle::received(size_t bytes, double now)
{
    // The bytes must not exceed what remains (callers take them from expected()), since the
    // subtraction is unsigned.
    _remaining -= bytes;
    _progress.add(bytes, now, _server->rateGrace());
    return _remaining == 0;
}

void RequestCycle::receivedChunks(size_t bytes, double now) { _progress.add(bytes, now, _server->rateGrace()); }

ChunkedBody::Read RequestCycle::readChunk(Network::Buffer *input)
{
    iovec piece;
    // When copyto yields no piece, nothing can be read yet.
    if (input->copyto(&piece, 1, 0, 0) == 0) return {ChunkedBody::Step::more, 0, nullptr, 0};
    const char *data = static_cast<const char *>(piece.iov_base);
    size_t size = piece.iov_len;
    ChunkedBody::Read read = _chunks.read(data, size);
    // Example: a first block of 3 bytes with 10 bytes buffered in all is read again over all 10.
    if (read.step == ChunkedBody::Step::more && size < input->size()) {
        // a line broken across blocks: join enough for the longest line
        size = std::min(input->size(), ChunkedBody::lineLimit + 2);
        data = input->buffer(0, size);
        read = _chunks.read(data, size);
    }
    return read;
}

void RequestCycle::discard(const Header &header)
{
    _drop = header.chunked() ? Drop::chunked : Drop::length;
    _discarded = 0;
}

size_t RequestCycle::discard(Network::Buffer *input, bool &broken)
{
    // Past a broken chunk, every byte that comes is consumed until the close.
    if (_drop == Drop::rest) return input->size();
    if (_drop == Drop::length) {
        const size_t size = expected(input->size());
        _remaining -= size;
        if (_remaining == 0) _drop = Drop::none;
        return size;
    }
    const ChunkedBody::Read read = readChunk(input);
    // An incomplete step consumes nothing, and the caller waits for more input.
    if (read.step == ChunkedBody::Step::more) return 0;
    _discarded += read.size;
    // a body larger than any taken is not read to its end either
    if (read.step == ChunkedBody::Step::invalid || _discarded > discardLimit) {
        // nothing after it can be read as a request: whatever follows is dropped, by the close at the latest
        _drop = Drop::rest;
        // The caller learns through broken that no later request can be read on this connection.
        _mustClose = true;
        broken = true;
        return input->size();
    }
    // Any other valid step keeps dropping chunk by chunk, and only what the reader consumed leaves
    // the input.
    if (read.step == ChunkedBody::Step::complete) _drop = Drop::none;
    return read.consumed;
}

bool RequestCycle::overdue(Part part, double current, double bound) const
{
    // bytes that trickle in keep no head from its end for ever
    if (part == Part::head) return current - _headStart >= bound;
    // nor a body that comes in too slowly
    return part == Part::body && current - _progress.start() >= bound &&
           _progress.slow(current, _server->rateGrace(), _server->minimumRate());
}

bool RequestCycle::slow(Part part, double now, double &rate) const
{
    // Outside a part, or once Progress has ended (a head taken, a body read whole), nothing is
    // slow.
    if (part == Part::none || !_progress.running()) return false;
    const double grace = _server->rateGrace();
    // real clients send a head at once: one still incomplete after its grace is slow whatever its rate
    const bool late = part == Part::head ? now - _progress.start() >= std::min(grace, headGrace)
                                         : _progress.slow(now, grace, _server->minimumRate());
    if (!late) return false;
    // rate is written only when slow() returns true.
    rate = _progress.rate(now, grace);
    return true;
}

Collector *RequestCycle::takeCollector()
{
    Collector *collector = _collector;
    _collector = nullptr;
    return collector;
}

Collector *RequestCycle::takePending()
{
    Collector *pending = _pending;
    _pending = nullptr;
    return pending;
}

void RequestCycle::finish(bool onLoop, double now)
{
    _pending = nullptr;
    _bodiless = false;
    // The timing of a body still being dropped restarts only for an answer finished on the loop.
    if (onLoop) resumeDiscard(now);
}

void RequestCycle::resumeDiscard(double now)
{
    if (_drop != Drop::none) _discardSince = now;
}

size_t RequestCycle::clip(const iovec *pieces, int count, iovec *head, int &kept, size_t &wanted)
{
    size_t total = 0;
    kept = 0;
    wanted = 0;
    for (int i = 0; i < count; ++i) {
        total += pieces[i].iov_len;
        // Once the head's end is found, or clipPieces pieces are kept, later pieces only add to
        // the total.
        if (_responseHead.result() != HeadScanner::Result::more || kept == clipPieces) continue;
        const size_t part = _responseHead.scan(static_cast<const char *>(pieces[i].iov_base), pieces[i].iov_len);
        // An empty piece, or a head already at its bound, adds nothing.
        if (part == 0) continue;
        // Example: pieces of 100 and 50 bytes, with the head ending at byte 120, keep 100 and 20
        // bytes, so wanted is 120.
        head[kept++] = {pieces[i].iov_base, part};
        wanted += part;
    }
    return total;
}

}
