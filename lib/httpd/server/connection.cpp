#include "httpd/server/connection.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include <poll.h>

#include "httpd/bodies/collector.h"
#include "httpd/files/file.h"
#include "httpd/http/features.h"
#include "httpd/http/header.h"
#include "httpd/http/timestamp.h"
#include "httpd/server/descriptions.h"
#include "httpd/server/detached.h"
#include "httpd/server/handler.h"
#include "httpd/server/server.h"
#include "httpd/server/set_cookie.h"
#include "httpd/websocket/websocket.h"
#include "network/buffer.h"
#include "network/proxy_header.h"
#include "toolbox/thread_properties.h"

namespace Zorvane::Httpd {

namespace {

/** a TLS handshake may take this long for every wait for the client */
constexpr double handshakeLimit = 60.;

/** a trusted proxy must send its PROXY header within this time */
constexpr double proxyLimit = 1.;

/** the idle limit is checked at most this far apart */
constexpr double checkInterval = 1.;

// below the socket's priority 0: when the client's bytes have come and the idle check falls due in
// the same loop pass (a pass that a slow handler or a long step held up), the bytes are read first
constexpr int timerPriority = -1;

constexpr char crlf[] = "\r\n";

/**
 *  "HTTP/major.minor code reason" and its line end written into out, cut
 *  to leave room for a terminator; its length. By hand: snprintf's reading
 *  of its format cost more than the rest of a small file's head.
 */
size_t statusLine(char *out, size_t room, int major, int minor, int code, const char *reason)
{
    // "HTTP/", three numbers of at most 11 characters, and their separators
    char line[64] = "HTTP/";
    char *end = std::to_chars(line + 5, std::end(line), major).ptr;
    *end++ = '.';
    end = std::to_chars(end, std::end(line), minor).ptr;
    *end++ = ' ';
    end = std::to_chars(end, std::end(line), code).ptr;
    *end++ = ' ';
    size_t fill = 0;
    for (const std::string_view part : {std::string_view(line, static_cast<size_t>(end - line)),
                                        std::string_view(reason), std::string_view(crlf, 2)}) {
        const size_t taken = std::min(part.size(), room - 1 - fill);
        memcpy(out + fill, part.data(), taken);
        fill += taken;
    }
    return fill;
}

constexpr char noCache[] = "no-cache, no-store, must-revalidate";

/** the decimal text of a size */
struct Decimal
{
    char text[24];
    Decimal(uint64_t value) { snprintf(text, sizeof(text), "%lu", static_cast<unsigned long>(value)); }
};

}

Connection::Connection(Server *server, Event::Loop *loop, Network::TcpSocket *listener,
                       const OpenSSL::SslContext *context, Httpd::Handler *handler)
    : Premature(loop, listener, context != nullptr), _handler(handler), _server(server), _loop(loop), _context(context),
      _request(server), _lastActivity(loop->freshTime()), _lastByte(_lastActivity),
      _timer(this, std::min(checkInterval, server->idleTimeout())),
      _due(_lastActivity + std::min(checkInterval, server->idleTimeout())), _next(this, 0.), _secure(context != nullptr)
{
    // a priority is taken only by a timer that is not running
    _timer.priority(timerPriority);
    _timer.start(loop->loop());
    // a response leaves in up to three writes (head, body, chunks): none
    // may wait for the client's delayed acknowledgement
    _socket.setNodelay(true);
    // a client that ends its stream after its request (socat, nc -N) still reads the answer
    _socket.halfOpen(true);
    // its address counts at once: the server judges its place before it starts
    arrive();
}

void Connection::start()
{
    try {
        _handler->onConnected(this);
        if (_state != stateClosed && _server->proxied(_peer.ip())) {
            // the loop watches the socket again once the header is read, which names the address that counts
            _place.leave();
            _socket.detach();
            _proxy =
                std::make_unique<ProxyReader>(_loop, _socket.fd(), static_cast<ProxyReader::Owner *>(this), proxyLimit);
            return;
        }
        startTls();
    } catch (const std::runtime_error &error) {
        Event::Monitor self(this);
        _handler->onError(this, error.what());
        if (self.valid()) destroy();
    }
}

Connection::~Connection()
{
    if (_yielded) _server->yieldEnded();
    // a collector is owned by itself: it must hear that its body is gone
    Collector *collector = _request.takeCollector();
    if (collector) collector->onAborted(this);
}

double Connection::timeout() const { return _server->idleTimeout(); }

double Connection::now() const
{
    // a worker thread may not read the loop's clock: the system's, which the loop's follows
    if (_worker.load(std::memory_order_acquire)) return WorkerStall::now();
    // the moment itself: the idle limit is judged from it, and a pass may have begun long ago
    return _loop->freshTime();
}

void Connection::release()
{
    if (!_counted) return;
    _counted = false;
    _place.leave();
    _server->decrement();
}

void Connection::destroy()
{
    release();
    delete this;
}

void Connection::startTls()
{
    if (_context == nullptr || _state == stateClosed) return;
    if (!_socket.startTls(*_context, handshakeLimit, static_cast<const char *>(nullptr)))
        throw std::runtime_error("TLS could not be started");
}

void Connection::assign(const Network::ProxyHeader &header)
{
    _handler->onProxied(this, header);
    if (header.command() == Network::ProxyHeader::commandProxy) _peer = Network::PeerAddress(header);
    if (header.secure()) _secure = true;
}

void Connection::onProxyHeader(const Network::ProxyHeader &header)
{
    _proxy.reset();
    Event::Monitor self(this);
    try {
        assign(header);
        if (!self.valid()) return;
        _socket.resume();
        // the client's own address counts from here on, within its bound
        arrive();
        if (_server->beyondBound(_place)) return turnAway();
        startTls();
    } catch (const std::exception &error) {
        if (!self.valid()) return;
        onProxyFailed(error.what());
    }
}

void Connection::onProxyFailed(const char *message)
{
    _proxy.reset();
    Event::Monitor self(this);
    _handler->onError(this, message);
    if (self.valid()) destroy();
}

void Connection::onSecured(Network::TcpSocket *socket)
{
    (void)socket;
    // the handshake is the client's doing: its idle limit runs from its end
    _lastActivity = now();
    if (_state != stateHandshake) return;
    _state = stateHead;
    // and so does the head's grace of a new client
    arrive();
}

void Connection::onData(Network::TcpSocket *socket, Network::Buffer *input)
{
    (void)socket;
    // any byte read is activity: the idle limit is a time without bytes
    _lastByte = now();
    // a client that has spoken is no newcomer any more: from here on it is judged by what it does, also
    // when its answer ends the connection before the wait for its next request begins
    if (_waitingSince > _lastByte) _waitingSince = _lastByte;
    Event::Monitor self(this);
    read(input);
    // what was read moves its place: a head or a body under way, a request with the handler
    if (self.valid()) rank(_lastByte, false);
}

void Connection::read(Network::Buffer *input)
{
    Event::Monitor self(this), held(input);
    while (!input->empty()) {
        if (throttled()) {
            _leftover = input->size();
            return _bound.hold(input->size());
        }
        size_t used = consume(input);
        // the connection deleted itself, or its input went with the socket
        if (!held.valid()) return;
        if (!self.valid()) {
            // the socket went on to a WebSocket: the head is not its input
            input->shrink(used);
            return;
        }
        if (used == 0) break;
        input->shrink(used);
    }
    _leftover = input->size();
    endIfAnswered();
}

size_t Connection::consume(Network::Buffer *input)
{
    if (_request.discarding() && _state != stateClosed) return discard(input);
    switch (_state) {
    case stateHandshake:
    case stateHead: return readHead(input);
    case stateChunkSize:
    case stateChunk: return readChunks(input);
    case stateBody: return readBody(input);
    case stateClosed: return drop(input);
    default: return readUnexpected(input);
    }
}

size_t Connection::drop(Network::Buffer *input)
{
    if (_linger.drop(input->size())) return input->size();
    // the close reads a client that goes on sending for a bounded count only
    _socket.cut();
    destroy();
    return 0;
}

size_t Connection::readHead(Network::Buffer *input)
{
    const HeadScanner::Result result = _request.scanHead(*input, now());
    if (result == HeadScanner::Result::tooLarge) {
        _request.dropHead();
        _unread = true;
        Event::Monitor self(this);
        _handler->onError(this, "request header too large");
        if (self.valid()) close(1, 0, 431, "request header too large");
        return input->size();
    }
    if (result == HeadScanner::Result::more) return 0;
    const size_t length = _request.takeHead();

    // parsed in place: these bytes are consumed right after
    char *text = const_cast<char *>(input->buffer(0, length));
    Event::Monitor self(this);
    try {
        Header header(text, length);
        dispatch(header);
    } catch (const std::exception &error) {
        if (!self.valid()) return 0;
        // what followed the head may be a body still under way
        _unread = input->size() > length;
        _handler->onError(this, error.what());
        if (!self.valid()) return 0;
        close(1, 0, 400, "bad request");
        return input->size();
    }
    return length;
}

void Connection::dispatch(const Header &header)
{
    if (_requests < _server->requestLimit()) ++_requests;
    if (!versionSupported(header)) return;
    checkHead(header);
    _request.begin(header);
    if (header.websocket()) {
        _state = stateBusy;
        return _handler->onUpgrade(this, header);
    }
    if (header.upgradeWanted()) return refuseUpgrade(header);
    // HEAD asks for what GET would answer, without its body
    if (header.method().code() == Method::get || _request.bodiless()) return fetchBodyless(header);
    collect(header);
}

void Connection::fetchBodyless(const Header &header)
{
    if (!header.bodyAnnounced()) return fetch(header);
    if (static_cast<uint64_t>(header.contentLength()) > RequestCycle::discardLimit) {
        // refused before a byte of it is read: the client may still be sending it
        _state = stateBusy;
        _unread = true;
        close(Features(header), 413, "");
        return;
    }
    // every announced body is framed to its end, so that none of its bytes
    // is ever taken for a request; nobody reads this one: the answer does
    // not wait for it, and it is dropped as it comes, within the bounds of a linger
    frame(header);
    _request.discard(header);
    // a client that waits for the interim answer sends the body after it, not the next request in its place
    if (header.expect100continue()) interim(header);
    fetch(header);
}

void Connection::collect(const Header &header)
{
    const bool tooLarge = static_cast<uint64_t>(header.contentLength()) > RequestCycle::discardLimit;
    frame(header);
    Event::Monitor self(this);
    Collector *collector = _handler->onHeader(this, header);
    if (!self.valid()) return;
    if (collector == nullptr) {
        // a handler that answered itself has finished the request; no
        // collector takes a body larger than the largest one taken
        if (_state != stateClosed) close(Features(header), tooLarge ? 413 : 404, "");
        return;
    }
    _request.collector(collector);
    if (header.expect100continue()) interim(header);
    if (!header.chunked() && _request.bodyComplete()) complete();
}

void Connection::interim(const Header &header)
{
    result(header.version().major(), header.version().minor(), 100);
    buffer(crlf, 2);
    flush();
}

void Connection::checkHead(const Header &header)
{
    // which site is meant must be plain: an HTTP/1.1 request names it once,
    // and no request names it twice
    const char *host = header.get("host");
    const Version &version = header.version();
    if (host == nullptr && (version.major() > 1 || (version.major() == 1 && version.minor() != 0)))
        throw std::runtime_error("host missing in header");
    if (host != nullptr && header.next(host) != nullptr) throw std::runtime_error("host given twice in header");
    if (!header.bodyAnnounced()) return;
    // an upgrade would take the body for its own stream
    if (header.upgradeWanted()) throw std::runtime_error("body in an upgrade request");
}

bool Connection::versionSupported(const Header &header)
{
    if (header.version().major() <= 1) return true;
    // refused before a byte of a body is read: the client may still be sending it
    _state = stateBusy;
    _unread = true;
    close(1, 1, 505, "version not supported");
    return false;
}

void Connection::fetch(const Header &header)
{
    _state = stateBusy;
    Event::Monitor self(this);
    Collector *pending = _handler->onFetch(this, header);
    // a handler that answered at once has finished the request already
    if (self.valid() && busy()) _request.pending(pending);
}

void Connection::frame(const Header &header) { _state = _request.frame(header, now()) ? stateChunkSize : stateBody; }

void Connection::refuseUpgrade(const Header &header)
{
    _state = stateBusy;
    const Features features(header);
    // a client that speaks another version learns the one to retry with
    if (header.websocketVersion()) close(features, 400, "bad request");
    else lastAnswer(features.major(), features.minor(), 426, "", "Sec-WebSocket-Version: 13");
}

bool Connection::deliver(const char *data, size_t size)
{
    Event::Monitor self(this);
    _request.collector()->onData(this, data, size);
    return self.valid();
}

void Connection::complete()
{
    _state = stateBusy;
    _request.bodyRead();
    Collector *collector = _request.takeCollector();
    Event::Monitor self(this);
    Collector *pending = collector->onCompleted(this);
    if (self.valid() && busy()) _request.pending(pending);
}

size_t Connection::readBody(Network::Buffer *input)
{
    iovec piece;
    if (input->copyto(&piece, 1, 0, _request.expected(input->size())) == 0) return 0;
    const size_t size = piece.iov_len;
    const bool whole = _request.received(size, now());
    if (!deliver(static_cast<const char *>(piece.iov_base), size)) return size;
    // the collector may have answered and closed the connection
    if (_state != stateBody) return size;
    if (whole) complete();
    return size;
}

size_t Connection::readChunks(Network::Buffer *input)
{
    const ChunkedBody::Read read = _request.readChunk(input);
    switch (read.step) {
    case ChunkedBody::Step::more: return 0;
    case ChunkedBody::Step::invalid: {
        Event::Monitor self(this);
        _handler->onError(this, _request.chunkError());
        if (self.valid()) close(1, 0, 400, "bad request");
        return input->size();
    }
    default: break;
    }
    _request.receivedChunks(read.consumed, now());
    if (read.size > 0) {
        if (!deliver(read.data, read.size)) return read.consumed;
        if (_state != stateChunkSize) return read.consumed;
    }
    if (read.step == ChunkedBody::Step::complete) complete();
    return read.consumed;
}

size_t Connection::readUnexpected(Network::Buffer *input)
{
    size_t size = input->size();
    if (_request.pending() == nullptr && _state == stateBusy && size <= pipelineLimit) {
        // requests sent ahead wait unread, in order, until this answer is finished
        _held = true;
        pause();
        return 0;
    }
    // beyond the bound, or for a handler that takes the input: what came
    // early is answered 400 once the current response is finished
    _held = false;
    if (_state == stateBusy) _state = stateBusyInput;
    if (_request.pending() == nullptr) return size;
    iovec pieces[16];
    size_t count = input->copyto(pieces, 16, 0, 0);
    Event::Monitor self(this);
    size_t given = 0;
    for (size_t i = 0; i < count && self.valid() && _request.pending(); ++i) {
        _request.pending()->onData(this, static_cast<const char *>(pieces[i].iov_base), pieces[i].iov_len);
        given += pieces[i].iov_len;
    }
    return self.valid() ? given : 0;
}

size_t Connection::discard(Network::Buffer *input)
{
    bool broken = false;
    const size_t used = _request.discard(input, broken);
    // nothing after a body that cannot be framed is read as a request: the close drops it
    if (broken && !busy()) close();
    return used;
}

void Connection::onClosed(Network::TcpSocket *socket)
{
    (void)socket;
    destroy();
}

void Connection::onLost(Network::TcpSocket *socket)
{
    (void)socket;
    release();
    // a file being sent, or waiting for its description, has nobody left to take it
    if (!busy() || _request.transfer()) return destroy();
    _state = stateBusyLost;
    Collector *pending = _request.takePending();
    if (pending == nullptr) return;
    Event::Monitor self(this);
    pending->onCompleted(this);
    if (self.valid()) destroy();
}

void Connection::onEnded(Network::TcpSocket *socket)
{
    // the client sent all it will and may still read: a request read whole
    // is answered, and so are those that wait behind it; then the connection ends
    _ended = true;
    // a body cut short can never be complete
    if (_state == stateBody || _state == stateChunkSize || _state == stateChunk) return onLost(socket);
    endIfAnswered();
}

void Connection::endIfAnswered()
{
    // requests that wait in the input are read and answered first; what is
    // left is a head the client will never complete
    if (!_ended || _state != stateHead || _held || throttled() || _worker.load(std::memory_order_acquire)) return;
    close();
}

void Connection::onWritable(Network::TcpSocket *socket)
{
    (void)socket;
    const bool throttling = throttled();
    _bound.drained();
    // the client took what was queued: neither the transfer nor the requests it sent ahead are stalled
    _lastActivity = now();
    if (_request.transfer()) return proceed(_request.transfer()->resume());
    // the requests that waited in the input are read now
    Event::Monitor self(this);
    if (throttling) _socket.report();
    // a client that ended its stream while its answer left has all it asked for: the connection ends,
    // not with a timeout's answer after it
    if (self.valid()) endIfAnswered();
}

size_t Connection::sent(size_t bytes)
{
    _uptake.handed(bytes, now());
    _bound.sent(bytes);
    return bytes;
}

void Connection::lookAtOutput(double current)
{
    // the client takes what is owed to it: it is not idle, nor stalled; and once it took all, the idle
    // limit runs from then, not from an answer's end that the kernels still held
    if (_uptake.look(_socket, current, _server->rateGrace())) _lastActivity = std::max(_lastActivity, current);
}

bool Connection::stalled(double current) const
{
    // closing or kept alive, an answer, a file or a close, from the loop or a worker: the client is judged by
    // what it takes, at its own cadence; a request that waits for its file's description owes nothing yet
    return _uptake.stalled(current, _server->stallTimeout());
}

void Connection::proceed(FileTransfer::Step step)
{
    if (step == FileTransfer::Step::describing) return;
    if (step == FileTransfer::Step::waiting) {
        // the client must take the content: the socket watches for that
        unpause();
        return;
    }
    const Features features = _request.transfer()->features();
    _request.endTransfer();
    switch (step) {
    case FileTransfer::Step::done: return finalize(features);
    case FileTransfer::Step::missing:
        // the client learns nothing of the file system from the answer
        close(features, 404, File::notFound);
        return;
    case FileTransfer::Step::unavailable:
        // the client may ask again
        close(features, 503, "service unavailable");
        return;
    default:
        // a response cut short: the end of the stream tells the client so
        _socket.discard();
        close();
    }
}

bool Connection::grace(double current)
{
    // a loop held past the check (a slow handler, a long step) may have kept the client's bytes
    // waiting, or worked on its handshake in the pass that found the limit passed: once per quiet
    // spell, the client is given as long again as the check came late before it is judged
    const double since = std::max(_lastActivity, _lastByte);
    const double late = current - _due;
    if (late <= 0. || since == _gracedSince) return false;
    if (_state != stateHandshake && !_socket.unread()) return false;
    _gracedSince = since;
    check(late);
    return true;
}

void Connection::check(double delay)
{
    // the timer runs from the moment too
    _due = _loop->freshTime() + delay;
    _timer.delay(delay);
    _timer.start(_loop->loop());
}

void Connection::onExpired()
{
    double current = _loop->freshTime();
    double limit = timeout();
    // a worker owns the connection, its state included, until it is back on the loop
    if (_worker.load(std::memory_order_acquire)) return check(std::min(checkInterval, limit));
    // requests that wait behind a pending answer keep the socket off the loop, which would not see the client go
    const short told = _paused ? this->told() : 0;
    if (told & (POLLHUP | POLLERR)) return onLost(&_socket);
    // nor its end of stream, a half-close: the requests it sent are still answered
    if (told & POLLRDHUP) _ended = true;
    lookAtOutput(current);
    rank(current, true);
    const bool throttling = throttled();
    if (stalled(current)) {
        // a client that takes nothing of its output must not keep its place for ever
        check(std::min(checkInterval, limit));
        return giveUp(true);
    }
    // an answer the client still takes is judged by the stall limit alone: the idle limit starts once it is all
    // taken, so that no timeout's answer follows a body whose tail the kernels still held
    const bool quiet = !_uptake.owing() && current - std::max(_lastActivity, _lastByte) >= limit;
    if (discardEnded(current, quiet)) return;
    // while a PROXY header is awaited its own limit applies, and a client
    // whose requests wait for it to read has the stall limit instead
    bool waiting = busy() || _proxy || throttling || !(quiet || overdue(current));
    // a closed connection still waits for its output to leave or for its client to stop sending
    if (_state == stateClosed)
        waiting = _linger.holds(current, _lastByte, _uptake.moved(), _uptake.owing(), limit,
                                _uptake.patience(_server->stallTimeout()));
    if (waiting) return check(std::min(checkInterval, limit));
    if (_state != stateClosed && grace(current)) return;
    check(std::min(checkInterval, limit));
    // a close whose output is still owed ends here only when its client took nothing for too long
    if (_state == stateHandshake || _state == stateClosed) return giveUp(_state == stateClosed);
    close(1, 0, 408, "connection timeout");
}

bool Connection::discardEnded(double current, bool quiet)
{
    // a worker that answered owns the connection until it is back: its bounds run from then
    if (!_request.discarding() || _state != stateHead || _worker.load(std::memory_order_acquire)) return false;
    if (!quiet && current - _request.discardSince() < lingerLongest) return false;
    // the rest of a body nobody reads is not waited for beyond a linger's bounds
    check(std::min(checkInterval, timeout()));
    close();
    return true;
}

RequestCycle::Part Connection::reading() const
{
    if (_state == stateHead && _request.inHead()) return RequestCycle::Part::head;
    if (_state == stateBody || _state == stateChunkSize || _state == stateChunk) return RequestCycle::Part::body;
    return RequestCycle::Part::none;
}

bool Connection::overdue(double current) const { return _request.overdue(reading(), current, headPeriods * timeout()); }

void Connection::onExpired(Event::TimerWatcher *watcher)
{
    if (watcher != &_next) return onExpired();
    // the requests that waited behind the last answer, as if they came now
    if (!_held || _state != stateHead) return;
    // set again by the reader if what follows must wait too
    _held = false;
    _socket.report();
}

void Connection::pause()
{
    // a worker owns the socket; output on its way needs the socket's watcher
    if (_paused || _worker.load(std::memory_order_acquire) || _socket.queued() > 0 || _request.sending()) return;
    _paused = _socket.detach();
    // off the loop the socket does not see the client go: the check looks for that soon
    if (_paused && _due - _loop->freshTime() > checkInterval) check(checkInterval);
}

void Connection::unpause()
{
    if (!_paused) return;
    _paused = false;
    _socket.resume();
}

bool Connection::mayBeSending() const
{
    if (_ended) return false;
    if (_request.discarding()) return true;
    if (_state == stateBody || _state == stateChunkSize || _state == stateChunk || _state == stateBusyInput)
        return true;
    // the input being worked through is the connection's own to judge
    return _unread || _socket.unread(false);
}

bool Connection::waiting(double now) const { return waiting(now, true); }

bool Connection::waiting(double now, bool exact) const
{
    if (_worker.load(std::memory_order_acquire) || _proxy || _socket.queued() > 0) return false;
    // a client that ended its stream, with nothing of its answer on its way, may have gone: a half-close
    // looks the same, and nothing shows that it still waits
    if (_ended && busy()) return _state != stateBusyLost && !_request.sending() && Uptake::outstanding(_socket) == 0;
    // an answer the kernel still holds for a client that takes it is work for a live client
    double rate = 0;
    if (exact && Uptake::outstanding(_socket) > 0 && !heldBack(now, rate)) return false;
    // closed, its output gone: what remains is the client's end, or what it still sends, dropped
    if (_state == stateClosed) return true;
    // answered: what it still sends is dropped
    if (_request.discarding() && _state == stateHead) return true;
    if (!(_state == stateHead || _state == stateHandshake) || _request.inHead() || _leftover != 0 || _held)
        return false;
    // a request that came and waits for the loop to read it (a new client's, sent at once) is no wait for
    // nothing; without asking, both are taken as possible, and the one chosen is asked
    return !exact || !_socket.unread();
}

bool Connection::slow(double now, double &rate) const
{
    if (_worker.load(std::memory_order_acquire) || _proxy) return false;
    return heldBack(now, rate) || _request.slow(reading(), now, rate);
}

bool Connection::heldBack(double now, double &rate) const
{
    // an answer on its way: in the socket's queue, in the kernel's, or a file being sent
    if (!_request.sending() && Uptake::outstanding(_socket) == 0) return false;
    return _uptake.slow(_socket, now, _server->rateGrace(), _server->minimumRate(), rate);
}

short Connection::told() const
{
    // the kernel tells of the client's end of stream and of a reset even while the requests before
    // them wait unread
    pollfd end{_socket.fd(), POLLRDHUP, 0};
    return ::poll(&end, 1, 0) > 0 ? end.revents : 0;
}

bool Connection::lastRequest(const Features &features) const
{
    // after a half-close the answer to the last request the client sent closes the connection
    return !features.keepalive() || _request.mustClose() || _requests >= _server->requestLimit() ||
           (_ended && !_socket.unread());
}

Standing Connection::standing(double now, bool exact) const
{
    if (_worker.load(std::memory_order_acquire) || _proxy || !_counted) return Standing::untouchable();
    // a handshake under way is a new client's whose request may still come
    if (_state == stateHandshake) return Standing::newcomer(_waitingSince);
    if (waiting(now, exact)) return Standing::waitingSince(_waitingSince, keptAlive());
    Standing standing;
    double rate = 0;
    if (exact ? slow(now, rate) : _request.slow(reading(), now, rate)) {
        standing.rule = Standing::Rule::slow;
        standing.rate = rate;
    }
    standing.share = share();
    // the slow by their rate, ahead of those that keep the minimum rate
    standing.order = standing.rule == Standing::Rule::slow ? rate : _server->minimumRate();
    return standing;
}

Standing::Share Connection::share() const
{
    // what the kernel still holds shows in the uptake until a look finds it taken
    const bool owed = _request.sending() || _socket.queued() > 0 || _uptake.owing();
    if (busy()) return owed ? Standing::Share::answering : Standing::Share::working;
    if (_state == stateClosed) return owed ? Standing::Share::answering : Standing::Share::idle;
    return owed ? Standing::Share::between : Standing::Share::reading;
}

bool Connection::betweenAnswers() const
{
    if (busy() || _state == stateClosed || _state == stateHandshake) return false;
    return _request.sending() || _socket.queued() > 0 || _uptake.owing();
}

void Connection::reclaim(Manner manner)
{
    if (manner == Manner::clean && betweenAnswers() && _server->yieldStarting()) {
        // the answers given are whole: they leave, then the close; the place is the newcomer's now
        _yielded = true;
        release();
        close();
        return;
    }
    giveUp(false);
}

void Connection::giveUp(bool stalled)
{
    // the handler holds the connection: it must outlive the handler's answer
    if (busy() && !_request.transfer()) return abandon();
    // an answer cut short ends with a reset: a clean end of stream would pass one that ends with the
    // connection for complete. So does one its client stopped taking: the kernel would go on sending it
    // to nobody. What the kernel holds of the answers of a client that takes them still reaches it, as
    // does the end of the stream of an idle connection, as after the idle limit.
    const bool cutShort = _socket.queued() > 0 || _request.sending();
    if ((stalled || cutShort) && Uptake::outstanding(_socket) > 0) _socket.cut();
    destroy();
}

void Connection::abandon()
{
    // nothing more goes out; the descriptor is gone before its number can be another's
    _bound.release();
    _socket.discard();
    _socket.cut();
    // from here on it is a client gone during its request
    onLost(&_socket);
}

void Connection::turnAway()
{
    _proxy.reset();
    // a TLS client hears nothing before its handshake: it is closed
    if (_context == nullptr) Server::turnAway(_socket.fd());
    _socket.disconnect();
    destroy();
}

void Connection::idle()
{
    // a connection that gave its place takes none again
    if (!_counted) return;
    _waitingSince = now();
    _server->seat(_place, _peer.ip(), Standing::waitingSince(_waitingSince, keptAlive()));
}

void Connection::arrive()
{
    if (!_counted) return;
    _waitingSince = now() + _server->rateGrace();
    _server->seat(_place, _peer.ip(), standing(now(), false));
}

void Connection::rank(double current, bool exact)
{
    if (_place.seated()) _place.update(standing(current, exact));
}

size_t Connection::result(const Features &features, int code)
{
    return result(features.major(), features.minor(), code);
}

size_t Connection::result(uint8_t major, uint8_t minor, int code)
{
    flush();
    int written = major != 0 ? 1 : 0;
    int subversion = major == 1 ? (minor != 0 ? 1 : 0) : minor;
    _fill = statusLine(_output, outputSize, written, subversion, code, Descriptions::instance().text(code));
    const FixedHeaders &fixed = _server->fixedHeaders();
    return _fill + buffer(fixed.data(), fixed.size());
}

size_t Connection::headers(const Features &features)
{
    Timestamp date(static_cast<time_t>(now()));
    size_t total = header("date", 4, date.text(), date.size());
    // a client that is not told may send its next request into the close
    if (lastRequest(features)) return total + field("connection", "close");
    char keepalive[32] = "timeout=";
    const char *end = std::to_chars(keepalive + 8, std::end(keepalive), static_cast<int>(std::ceil(timeout()))).ptr;
    total += field("connection", "keep-alive");
    return total + header("keep-alive", 10, keepalive, static_cast<size_t>(end - keepalive));
}

size_t Connection::header(const char *line, size_t size)
{
    size_t total = buffer(line, size);
    return total + buffer(crlf, 2);
}

size_t Connection::header(const char *name, size_t namesize, const char *value, size_t valuesize)
{
    size_t total = buffer(name, namesize);
    total += buffer(": ", 2);
    total += buffer(value, valuesize);
    return total + buffer(crlf, 2);
}

size_t Connection::field(const char *name, const char *value)
{
    return header(name, strlen(name), value, strlen(value));
}

size_t Connection::cookie(const char *name, size_t namesize, const char *value, size_t valuesize,
                          const char *attributes, size_t attributessize)
{
    SetCookie cookie(name, namesize, value, valuesize, attributes, attributessize);
    return header("set-cookie", 10, cookie.value().data(), cookie.value().size());
}

size_t Connection::buffer(const char *data, size_t size)
{
    if (_fill + size > outputSize) {
        flush();
        if (size > outputSize) return send(data, size, true);
    }
    memcpy(_output + _fill, data, size);
    _fill += size;
    return size;
}

size_t Connection::flush()
{
    if (_fill == 0) return 0;
    size_t written = send(_output, _fill, true);
    _fill = 0;
    return written;
}

size_t Connection::write(const char *data, size_t size)
{
    if (size == 0) {
        flush();
        return 0;
    }
    if (_fill == 0) return send(data, size, true);
    // the buffered head and the body leave together, in one system call
    iovec pieces[2] = {{_output, _fill}, {const_cast<char *>(data), size}};
    size_t held = _fill;
    _fill = 0;
    size_t written = send(pieces, 2, true);
    return written > held ? written - held : 0;
}

size_t Connection::chunk(const char *data, size_t size)
{
    flush();
    if (size == 0) return send("0\r\n\r\n", 5, true);
    char head[24];
    int length = snprintf(head, sizeof(head), "%lx\r\n", static_cast<unsigned long>(size));
    iovec pieces[3] = {
        {head, static_cast<size_t>(length)}, {const_cast<char *>(data), size}, {const_cast<char *>(crlf), 2}};
    return send(pieces, 3, true);
}

size_t Connection::response(const Features &features, int code)
{
    size_t total = result(features, code);
    total += headers(features);
    total += field("content-length", "0");
    total += field("cache-control", noCache);
    total += buffer(crlf, 2);
    flush();
    finalize(features);
    return total;
}

size_t Connection::response(const Features &features, int code, const char *type, const char *data, size_t size)
{
    size_t total = result(features, code);
    total += headers(features);
    total += field("content-length", Decimal(size).text);
    total += field("content-type", type);
    total += field("cache-control", noCache);
    total += buffer(crlf, 2);
    // write() sends the head with the body
    total += write(data, size);
    finalize(features);
    return total;
}

size_t Connection::close(const Features &features, int code, const char *message)
{
    return close(features.major(), features.minor(), code, message);
}

size_t Connection::close(uint8_t major, uint8_t minor, int code, const char *message)
{
    return lastAnswer(major, minor, code, message, nullptr);
}

size_t Connection::lastAnswer(uint8_t major, uint8_t minor, int code, const char *message, const char *extra)
{
    size_t length = strlen(message);
    size_t total = result(major, minor, code);
    Timestamp date(time(nullptr));
    total += header("date", 4, date.text(), date.size());
    if (extra) total += header(extra, strlen(extra));
    total += field("content-length", Decimal(length).text);
    total += field("connection", "close");
    total += field("cache-control", noCache);
    total += buffer(crlf, 2);
    total += write(message, length);
    close();
    return total;
}

bool Connection::close()
{
    _request.pending(nullptr);
    // a worker's client that stalled is reset once the worker is back: no clean end may pass its answer for whole
    if (_worker.load(std::memory_order_acquire) && _stall.givenUp() && _state != stateBusyLost) {
        _state = stateClosed;
        return true;
    }
    // what waited unread is dropped by the close, which reads until the client ends
    _held = false;
    unpause();
    // what is queued must be able to leave before the close completes
    if (!_worker.load(std::memory_order_acquire)) _bound.release();
    if (_state == stateClosed || _state == stateBusyLost) return Premature::close();
    // a client that may still be sending (a body, or requests ahead of the
    // answer) could lose the answer to the reset its unread bytes would
    // cause: it is read and dropped until it stops, within the close's
    // bounds. Any other client is closed at once, and frees its place.
    const bool lingering = mayBeSending();
    if (!Premature::close(lingering)) return false;
    _linger.begin(lingering, now());
    if (_worker.load(std::memory_order_acquire)) return true;
    // the client now has one idle period to take the rest
    _lastActivity = _linger.since();
    if (lingering) idle();
    else rank(now(), true);
    return true;
}

void Connection::finalize(const Features &features)
{
    const bool worker = _worker.load(std::memory_order_acquire);
    if (!worker) _lastActivity = now();
    // the rest of a body nobody reads is dropped from here on, within bounds
    _request.finish(!worker, now());
    if (_state == stateBusyInput) {
        close(1, 0, 400, "bad request");
        return;
    }
    if (_state == stateBusyLost) {
        delete this;
        return;
    }
    if (_state == stateClosed) return;
    if (!lastRequest(features)) {
        _state = stateHead;
        // a worker's connection begins to wait once it is back on the loop
        if (worker) return;
        idle();
        nextRequest();
        endIfAnswered();
        return;
    }
    if (!close()) _state = stateHead;
}

void Connection::nextRequest()
{
    // a worker that finished the response leaves this to its return to the loop
    if (_worker.load(std::memory_order_acquire)) return;
    unpause();
    // read from the loop, not from inside the handler's call that finished this response
    if (_held && !_next.running()) _next.start(_loop->loop());
}

bool Connection::thread(const std::function<void()> &function)
{
    if (_worker.load(std::memory_order_acquire) || _state != stateBusy) return false;
    // past the server's bound, or when the system makes no thread, the
    // request is answered and finished like any other
    if (!_server->workerStarting()) return unavailable();
    // the thread is made first and waits until it is handed the socket: a
    // thread that cannot start leaves the connection as it was
    std::promise<Detached *> handover;
    std::thread worker;
    try {
        worker =
            std::thread([this, function, started = handover.get_future()]() mutable { work(function, started.get()); });
    } catch (const std::system_error &) {
        _server->workerEnded();
        return unavailable();
    }
    handover.set_value(handOver());
    Toolbox::ThreadProperties(worker).setName("httpd");
    worker.detach();
    return true;
}

void Connection::work(const std::function<void()> &function, Detached *detached)
{
    // nothing may escape a detached thread; the loop finds the connection
    // as the function left it
    try {
        // every blocking write waits a look's interval at most, the flush of what is queued too
        WorkerStall::bound(_socket.fd(), _stall.wait());
        _socket.blocking(true);
        drain();
        function();
    } catch (...) {}
    try {
        _socket.blocking(false);
    } catch (...) {}
    detached->synchronize();
}

Detached *Connection::handOver()
{
    // the worker's return puts the socket back on the loop
    _paused = false;
    auto *detached = new Detached(_loop, [this] { workerReturned(); });
    _bound.release();
    _stall.start(_server->stallTimeout());
    _place.update(Standing::untouchable());
    _worker.store(true, std::memory_order_release);
    _socket.detach();
    return detached;
}

void Connection::workerReturned()
{
    _server->workerEnded();
    _worker.store(false, std::memory_order_release);
    _lastActivity = _loop->freshTime();
    _request.resumeDiscard(_lastActivity);
    _socket.resume();
    if (_stall.givenUp()) return cutOff();
    if (_state == stateHead || (_state == stateClosed && _linger.reading())) idle();
    if (_state == stateHead) nextRequest();
    endIfAnswered();
}

bool Connection::unavailable()
{
    close(_request.version().major(), _request.version().minor(), 503, "service unavailable");
    return true;
}

size_t Connection::send(const iovec *pieces, int count, bool queue)
{
    // the answer to HEAD ends with its head, whichever operation writes what follows it
    if (_request.bodiless()) return headOnly(pieces, count, queue);
    return output(pieces, count, queue);
}

size_t Connection::headOnly(const iovec *pieces, int count, bool queue)
{
    iovec head[RequestCycle::clipPieces];
    int kept = 0;
    size_t wanted = 0;
    const size_t total = _request.clip(pieces, count, head, kept, wanted);
    if (wanted == 0) return total;
    const size_t taken = output(head, kept, queue);
    // the body counts as taken once the head is
    return taken == wanted ? total : taken;
}

size_t Connection::output(const iovec *pieces, int count, bool queue)
{
    if (!_worker.load(std::memory_order_acquire)) {
        const size_t taken = sent(_socket.write(pieces, count, queue));
        // what the client did not take yet leaves as the socket becomes writable
        if (_socket.queued() > 0) unpause();
        return taken;
    }
    return workerOutput(pieces, count, queue);
}

size_t Connection::workerOutput(const iovec *pieces, int count, bool queue)
{
    // a client given up takes nothing more: its answer ends with a reset once the worker is back
    if (!drain()) return 0;
    for (;;) {
        // the write blocks for a look's interval at most (WorkerStall::bound)
        const size_t taken = sent(_socket.write(pieces, count, queue));
        // what the kernel did not take is queued: it leaves before the worker goes on, so that a worker holds
        // no more than one write's bytes in the server, and its client is judged as it leaves
        if (queue) return drain() ? taken : 0;
        if (taken > 0) return taken;
        if (!progressing()) return 0;
    }
}

bool Connection::drain()
{
    while (!_stall.givenUp() && _socket.queued() > 0) {
        if (!progressing()) return false;
        _socket.flush();
    }
    return !_stall.givenUp();
}

bool Connection::progressing()
{
    const double current = now();
    lookAtOutput(current);
    if (!stalled(current)) return true;
    _stall.giveUp();
    return false;
}

void Connection::cutOff()
{
    // the worker's client stalled and its answer was cut short: a reset tells it so, never a clean end,
    // whatever the kernel still holds; a handler that did not finish still holds the connection
    if (busy()) return abandon();
    _socket.discard();
    _socket.cut();
    destroy();
}

size_t Connection::send(const char *data, size_t size, bool queue)
{
    iovec piece{const_cast<char *>(data), size};
    return send(&piece, 1, queue);
}

size_t Connection::transmit(const char *data, size_t size) { return send(data, size, false); }

bool Connection::accept(const Header &header, Endpoint *endpoint)
{
    if (endpoint == nullptr || !header.websocket() || _state != stateBusy || _worker.load(std::memory_order_acquire)) {
        close(Features(header), 404, "");
        return false;
    }
    // the WebSocket takes this connection's place in the server's count
    _counted = false;
    unpause();
    _bound.release();
    // a WebSocket takes the client's end of stream for its going
    _socket.halfOpen(false);
    try {
        new WebSocket(_server, std::move(_socket), header, endpoint, _peer.ip());
    } catch (const std::exception &error) {
        // the socket went with the WebSocket that failed to start
        _server->decrement();
        _handler->onError(this, error.what());
    }
    delete this;
    return true;
}

bool Connection::filethread(const Features &features, const std::string &root, const std::string &path)
{
    if (_worker.load(std::memory_order_acquire) || _state != stateBusy) return false;
    _request.transfer(std::make_unique<FileTransfer>(static_cast<TransferConnection *>(this),
                                                     _server->descriptionWaiters(), _server->loop(), features));
    _lastActivity = now();
    proceed(_request.transfer()->start(root, path));
    return true;
}

// TransferConnection: what the file transfer sees of this connection

size_t Connection::head(const Features &features, int code, const Field *fields, size_t count)
{
    size_t total = result(features, code);
    total += headers(features);
    for (size_t i = 0; i < count; ++i)
        total += header(fields[i].name, fields[i].namesize, fields[i].value, fields[i].valuesize);
    return total + header("", 0);
}

size_t Connection::content(const char *data, size_t size) { return write(data, size); }

size_t Connection::send(const char *data, size_t size)
{
    // content beside the output bound: the transfer keeps it to one piece
    const size_t taken = _socket.write(data, size, true);
    handed(taken);
    return taken;
}

void Connection::handed(size_t bytes) { _uptake.handed(bytes, now()); }

size_t Connection::queued() const { return _socket.queued(); }

int Connection::plain() const { return _socket.ssl() != nullptr ? -1 : _socket.fd(); }

bool Connection::wait() { return _socket.wait(); }

void Connection::onTransfer(FileTransfer::Step step)
{
    // the file leaves now: the client's stall is counted from here, not from the request
    _lastActivity = now();
    proceed(step);
}

// end of TransferConnection

}
