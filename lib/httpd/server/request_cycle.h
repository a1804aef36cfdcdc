#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <sys/uio.h>

#include "httpd/bodies/chunked_body.h"
#include "httpd/bodies/form_collector.h"
#include "httpd/files/file_transfer.h"
#include "httpd/http/progress.h"
#include "httpd/http/version.h"
#include "httpd/server/head_scanner.h"

namespace Zorvane::Network {
class Buffer;
}

namespace Zorvane::Httpd {

class Server;
class Collector;
class Header;

/**
 *  What lives for one request of a Connection, apart from the connection
 *  itself (its socket, idle limit, close, output bound, proxy and TLS):
 *  the head being read and its bound, the framing of the body and how fast
 *  it comes in, the collector that takes it and the one the handler left
 *  pending, and what the answer needs (the request's version, whether it
 *  is HEAD's and ends with its head, whether the connection must close
 *  after it, the file being sent). A body nobody reads is dropped by the
 *  request that announced it, after its answer too, until its end.
 *
 *  A member of its connection, reused from request to request and never
 *  allocated for one, so that a client's requests cost no heap node; it
 *  calls nobody and never ends the connection, which acts on what it says.
 *  On the loop's thread, and on a worker's of the connection while it
 *  writes the answer (clip(), finish()), which the loop leaves alone.
 */
class RequestCycle
{
public:
    /** the part of the request being read, as the connection's reader state tells it */
    enum class Part { none, head, body };

    /** the body of a GET or HEAD is read only to be dropped, up to the largest body a handler takes */
    static constexpr uint64_t discardLimit = FormCollector::maximum;

    /** the answer's pieces clip() keeps at most */
    static constexpr int clipPieces = 16;

    /**
     *  A head still incomplete this long after its first byte is slow, when
     *  the rate's grace is not shorter: a client sends its head at once, and
     *  a second covers the resend of a lost packet.
     */
    static constexpr double headGrace = 1.;

private:
    /** how a body nobody reads is dropped */
    enum class Drop {
        none,    // nothing to drop
        length,  // the bytes still expected of a body of known length
        chunked, // chunk by chunk to the last one, within discardLimit
        rest     // it cannot be framed to its end: all that comes, until the close
    };

    const Server *_server;

    /** finds the end of the request head as its bytes come in, and when its first byte came */
    HeadScanner _head;
    double _headStart = 0;

    /** how fast the head or the body being read comes in */
    Progress _progress;

    /** body bytes still expected, and the reader of a chunked body */
    uint64_t _remaining = 0;
    ChunkedBody _chunks;

    /** receives the body; null when none */
    Collector *_collector = nullptr;

    /** what onFetch, onSubmit or the body collector returned, until the response is finished */
    Collector *_pending = nullptr;

    /** the version of the request being answered, for answers that have no features */
    Version _version;

    /** the request is HEAD: what follows the response head is not sent */
    bool _bodiless = false;

    /** finds the end of the response head of an answer to HEAD */
    HeadScanner _responseHead;

    /** the body being dropped could not be framed to its end: close after the response */
    bool _mustClose = false;

    Drop _drop = Drop::none;

    /** bytes of a chunked body dropped, and when the answer before the rest of it went out */
    uint64_t _discarded = 0;
    double _discardSince = 0;

    /** the file being sent from the loop; null otherwise */
    std::unique_ptr<FileTransfer> _transfer;

public:
    explicit RequestCycle(const Server *server);
    RequestCycle(const RequestCycle &) = delete;
    RequestCycle &operator=(const RequestCycle &) = delete;
    ~RequestCycle();

    // the head

    /** scans the input for the end of the head; its bound and rate run from its first byte at `now` */
    HeadScanner::Result scanHead(const Network::Buffer &input, double now);

    /** some byte of a head is read, its end not yet */
    bool inHead() const { return _head.size() > 0; }

    /** the head found complete: its length; the next head starts afresh */
    size_t takeHead();

    /** the head too large: forgotten */
    void dropHead() { _head.reset(); }

    /** a parsed head begins the request: its version, and whether the answer ends with its head */
    void begin(const Header &header);
    const Version &version() const { return _version; }

    // the body

    /** frames the body the head announces at `now`: true when it is chunked */
    bool frame(const Header &header, double now);

    /** the bytes of a body of known length the input holds */
    size_t expected(size_t available) const { return static_cast<size_t>(std::min<uint64_t>(_remaining, available)); }

    /** body bytes of a known length read at `now`: true when the body is complete */
    bool received(size_t bytes, double now);

    /** chunked body bytes read at `now`, framing included */
    void receivedChunks(size_t bytes, double now);

    /** a body of known length is complete; so is one of no length */
    bool bodyComplete() const { return _remaining == 0; }

    /** the next step of the chunked body in the input; more when the input holds none */
    ChunkedBody::Read readChunk(Network::Buffer *input);
    const char *chunkError() const { return _chunks.error(); }

    /** the body is read whole: nothing more is judged for its rate */
    void bodyRead() { _progress.end(); }

    // a body nobody reads

    /** the framed body is dropped as it comes, after the answer too */
    void discard(const Header &header);
    bool discarding() const { return _drop != Drop::none; }

    /** drops what belongs to the body: the bytes consumed; `broken` once it cannot be framed to its end */
    size_t discard(Network::Buffer *input, bool &broken);

    /** when the answer before the rest of the dropped body went out */
    double discardSince() const { return _discardSince; }

    // the rate and the bounds

    /** the part being read came in too slowly for too long: its head past `bound`, or its body slow that long */
    bool overdue(Part part, double current, double bound) const;

    /**
     *  The head being read is still incomplete after headGrace (whatever
     *  its rate), or the body is below the minimum rate after the grace;
     *  `rate` is then set to its bytes a second.
     */
    bool slow(Part part, double now, double &rate) const;

    // the handler's side

    void collector(Collector *collector) { _collector = collector; }
    Collector *collector() const { return _collector; }

    /** the collector, which the request forgets */
    Collector *takeCollector();

    void pending(Collector *pending) { _pending = pending; }
    Collector *pending() const { return _pending; }

    /** the pending collector, which the request forgets */
    Collector *takePending();

    // the answer

    /** the answer is finished (on the loop: `onLoop`, at `now`): nothing is pending, the next one has a body */
    void finish(bool onLoop, double now);

    /** the rest of a body being dropped is dropped from `now` on, within bounds */
    void resumeDiscard(double now);

    /** the connection closes after the answer whatever the client asked */
    bool mustClose() const { return _mustClose; }

    /** the answer to HEAD: only its head leaves */
    bool bodiless() const { return _bodiless; }

    /**
     *  Of the answer's pieces, those of its head go to `head` (at most
     *  clipPieces); `wanted` is their size. Returns the size of all pieces.
     */
    size_t clip(const iovec *pieces, int count, iovec *head, int &kept, size_t &wanted);

    // the file being sent

    FileTransfer *transfer() const { return _transfer.get(); }
    void transfer(std::unique_ptr<FileTransfer> transfer) { _transfer = std::move(transfer); }

    /** the file is sent, or given up */
    void endTransfer() { _transfer.reset(); }

    /** the file's content goes out: what the client does not take counts as its stall */
    bool sending() const { return _transfer && _transfer->sending(); }
};

}
