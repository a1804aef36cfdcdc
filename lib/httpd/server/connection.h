#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <sys/uio.h>

#include "event/timer_watcher.h"
#include "httpd/files/file_transfer.h"
#include "httpd/http/output_bound.h"
#include "httpd/http/places.h"
#include "httpd/http/uptake.h"
#include "httpd/http/version.h"
#include "httpd/server/head_scanner.h"
#include "httpd/server/linger.h"
#include "httpd/server/premature.h"
#include "httpd/server/proxy_reader.h"
#include "httpd/server/request_cycle.h"
#include "httpd/server/worker_stall.h"

namespace Zorvane::OpenSSL {
class SslContext;
}

namespace Zorvane::Httpd {

class Server;
class Handler;
class Collector;
class Header;
class Features;
class Endpoint;
class Detached;

/**
 *  One client connection of the Server: reads request heads and bodies,
 *  calls the Handler, and offers the handler the operations that write the
 *  response. The connection keeps what outlives a request (the socket, the
 *  idle limit, the close and its linger, the output bound, the PROXY
 *  header, TLS, a worker); what lives for one request is its RequestCycle,
 *  whose word the connection acts on. Made by the server for each accepted
 *  socket; deletes itself after its orderly close, after the client went
 *  away outside a request, at finalize() after the client went away during
 *  one, when the idle limit strikes during the TLS handshake or after a
 *  close the client does not complete, and when the server at its limit
 *  reclaims its place (reclaim(): at once, or after the answers it was
 *  given, or at finalize() when the handler holds it) or has none for it
 *  (turnAway()). Each of these lowers the server's count exactly once. The
 *  server must outlive it.
 *
 *  The idle limit is a time without bytes: any byte read is activity, but
 *  a request head must be complete within headPeriods idle limits of its
 *  first byte, and a body that comes in below the server's minimum rate
 *  (Progress) for that long is answered 408; the request's RequestCycle
 *  judges both. A head or a body below that rate after the grace is slow:
 *  the server at its limit may reclaim its place. A close lingers (reads
 *  and drops what the client sends) only while the client may still be
 *  sending; otherwise it is immediate.
 *
 *  The body of a GET or HEAD is nobody's: the request is answered at once,
 *  and the body dropped as it comes, after the answer too, within the
 *  bounds of a linger; once it is dropped whole a kept-alive connection
 *  reads the next request, and until then it waits for nothing the server
 *  needs (it may be reclaimed).
 *
 *  A handler may keep the Connection* beyond its onFetch/onSubmit call to
 *  answer later, on the loop's thread, and must then end the response with
 *  finalize() (directly or through response() or close()). Every operation
 *  of the handler may destroy the connection through close() (only when the
 *  client went away) or finalize().
 *
 *  A client's end of stream is a half-close (a plain socket's onEnded): the
 *  requests it sent are answered, then the connection closes; it ends at
 *  once only when a body is left incomplete. A reset is the client's going.
 *
 *  A request framed both by "transfer-encoding" and by "content-length" is
 *  refused by its Header (400, the connection closed): the client may have
 *  meant either framing. A request of HTTP/2 or later is answered 505.
 */
class Connection : public Premature,
                   public Reclaimable,
                   private Event::TimerHandler,
                   private ProxyReader::Owner,
                   private TransferConnection
{
public:
    /** the response head is collected here and written with one socket write */
    static constexpr size_t outputSize = 2048;

    /** the longest head read: a longer one is answered 431 and the connection closed */
    static constexpr size_t headLimit = HeadScanner::maximum;

    /** a lingering close ends once the client has sent nothing for this long */
    static constexpr double lingerQuiet = Linger::quiet;

    /** a lingering close ends after this long whatever the client sends */
    static constexpr double lingerLongest = Linger::longest;

    /** a request head must be complete within this many idle limits from its first byte, however it trickles in */
    static constexpr double headPeriods = 3.;

    /**
     *  Pipelined requests wait unread while the answer before them is
     *  pending, up to this much; beyond, they are refused with 400 after
     *  that answer, as before pipelining was served.
     */
    static constexpr size_t pipelineLimit = OutputBound::inputBound;

private:
    Httpd::Handler *_handler;
    Server *_server;
    Event::Loop *_loop;
    const OpenSSL::SslContext *_context;

    /** the request being read or answered */
    RequestCycle _request;

    /** loop time of the last activity */
    double _lastActivity;

    /** loop time of the last byte read: the idle limit is a time without bytes */
    double _lastByte;

    /** the close, once begun */
    Linger _linger;

    /** the client sent more than the request that is refused took: it may still be sending */
    bool _unread = false;

    /** input left after the last read: the start of a next request not looked at yet */
    size_t _leftover = 0;

    /** the place among the server's connections, ranked for a full server */
    Places::Seat _place{this};

    /** loop time at which the connection last began to wait for nothing but its client */
    double _waitingSince = 0;

    /** gave its place between answers: closes once they left, no longer counted */
    bool _yielded = false;

    /** the idle check: ranks below the socket's events */
    Event::TimerWatcher _timer;

    /** loop time at which the idle check is due */
    double _due;

    /** the activity time of the quiet spell that was given its grace */
    double _gracedSince = -1.;

    /** at once after a response: the requests that waited behind it are read */
    Event::TimerWatcher _next;

    /** requests wait in the input until the pending response is finished */
    bool _held = false;

    /** requests read on this connection, the one being answered included, up to the server's limit */
    uint32_t _requests = 0;

    /** what the client took of the output handed to the socket, and how fast */
    Uptake _uptake;

    /** the socket is off the loop meanwhile, so that the kernel holds the client back */
    bool _paused = false;

    /** the client ended its stream (a half-close): what it asked is answered, then the connection ends */
    bool _ended = false;

    char _output[outputSize];
    size_t _fill = 0;
    bool _secure;
    std::atomic<bool> _worker{false};

    /** the server's count still includes this connection */
    bool _counted = true;

    /** reads the PROXY header of a trusted proxy; null otherwise */
    std::unique_ptr<ProxyReader> _proxy;

    /** no further request is read while too much is queued for the client */
    OutputBound _bound{&_socket};

    /** counts what went to the socket */
    size_t sent(size_t bytes);

    /** how the worker running now waits for its client */
    WorkerStall _stall;

    /** hands bytes to the socket and counts them; from a worker while its client takes them */
    size_t send(const iovec *pieces, int count, bool queue);
    size_t send(const char *data, size_t size, bool queue);
    size_t output(const iovec *pieces, int count, bool queue);

    /** a worker's blocking write: what the kernel does not take waits while the client takes what it owes */
    size_t workerOutput(const iovec *pieces, int count, bool queue);

    /** on the worker: what is queued leaves while the client takes it; false once the client was given up */
    bool drain();

    /** on the worker: the client takes its output, at its own cadence; else it is given up, and false */
    bool progressing();

    /** on the loop after a worker whose client stalled: the connection ends with a reset */
    void cutOff();

    /** the part of the bytes that belongs to the response head goes out; the rest counts as taken */
    size_t headOnly(const iovec *pieces, int count, bool queue);

    /** the client may still be sending: a body under way, requests sent ahead, bytes not read */
    bool mayBeSending() const;

    /** the idle check runs again after the delay */
    void check(double delay);

    /** a check that came late, with input waiting or a handshake under way, is put off once; false when not */
    bool grace(double current);

    /** the connection begins to wait for nothing but its client (loop thread) */
    void idle();

    /** answered, it waits for the client's next request: the first to give way before anyone is refused */
    bool keptAlive() const { return _requests > 0 && _state == stateHead; }

    /**
     *  A new client takes its place: its request may still come for the
     *  head's grace (the server's rate grace), from its start or the end of
     *  its TLS handshake, and through the handshake; only after that does
     *  it wait for nothing.
     */
    void arrive();

    /** its place is ranked again by its standing at `current`; without `exact` the kernel is not asked */
    void rank(double current, bool exact);

    /** as waiting() and standing(); without `exact` no system call: no answer is taken as held, no input as unread */
    bool waiting(double now, bool exact) const;
    Standing standing(double now, bool exact) const;

    /** runs the readers over the input while they consume it */
    void read(Network::Buffer *input);

    /** in its client's address: nothing owed, between answers, an answer on its way, or the handler at work */
    Standing::Share share() const;

    /** the answers owed are whole and no request is with the handler: a close now cuts none */
    bool betweenAnswers() const;

    /** reclaimed while the handler works: the client is cut off, the answer goes nowhere */
    void abandon();

    /**
     *  The connection gives its client up (reclaimed, `stalled`, or its
     *  close not completed): an answer cut short (queued output, a file
     *  under way dropped), or one a stalled client did not take whole, ends
     *  with a reset; the connection ends, or, while the handler holds it,
     *  is abandon()ed.
     */
    void giveUp(bool stalled);

    /** no worker can start: 503 and the connection's close, as for any request; true */
    bool unavailable();

    /** the reader takes no input now: the client must first take what is queued for it */
    bool throttled() const { return _bound.full() && _state != stateClosed && !busy(); }

    /** the client took nothing of what it owes for the stall limit, stretched to its cadence (Uptake::patience) */
    bool stalled(double current) const;

    /**
     *  An answer waits for its client (and the requests it sent ahead wait
     *  behind it), which takes it below the minimum rate after the grace;
     *  `rate` is then set to the rate it takes it at.
     */
    bool heldBack(double now, double &rate) const;

    /** looks at what the client took: taking output that is still owed is activity */
    void lookAtOutput(double current);

    /** what the kernel tells of the client (poll's revents) while the socket is off the loop: its end of stream, a
     * reset */
    short told() const;

    /** after the client's end of stream, once nothing it asked is owed: the close */
    void endIfAnswered();

    /** the answer being written is the connection's last: the client asked so, or its requests are used up */
    bool lastRequest(const Features &features) const;

    /** ends the response by the step of the file transfer (may destroy the connection: last thing done) */
    void proceed(FileTransfer::Step step);

    /** stops reading while a pipelined request waits and nothing is on its way to the client */
    void pause();

    /** reads again: the socket must watch for the client before any wait for it */
    void unpause();

    /** after a kept-alive response: the requests that waited behind it are read next */
    void nextRequest();

    /** seconds since the last activity before the client is answered 408 */
    double timeout() const;

    /** loop time, or the system's when no loop watches the socket */
    double now() const;

    /** the request is with the handler */
    bool busy() const { return _state >= stateBusy; }

    /** lowers the server's count unless done already */
    void release();

    /** ends the connection from the loop: count lowered, body collector aborted, deleted */
    void destroy();

    /** TLS after the PROXY header, or at once; std::runtime_error when it cannot start */
    void startTls();

    // the readers of the states; each returns the bytes it consumed
    size_t consume(Network::Buffer *input);
    size_t readHead(Network::Buffer *input);
    size_t readChunks(Network::Buffer *input);

    size_t readBody(Network::Buffer *input);
    size_t readUnexpected(Network::Buffer *input);

    /** drops the body of a GET or HEAD, before or after the answer; one that cannot be framed ends with the close */
    size_t discard(Network::Buffer *input);

    /** the part of the request being read, by the reader state */
    RequestCycle::Part reading() const;

    /** the head or body being read came in too slowly for too long: answered 408 */
    bool overdue(double current) const;

    /** the rest of a body nobody reads is not waited for beyond a linger's bounds: true when it was closed */
    bool discardEnded(double current, bool quiet);

    /** after the close: the input is dropped, up to a bound (may destroy the connection) */
    size_t drop(Network::Buffer *input);

    /** dispatches a parsed head to the handler */
    void dispatch(const Header &header);

    /** std::runtime_error for a head that cannot be served: the host unclear, a body that cannot be framed */
    static void checkHead(const Header &header);

    /** HTTP/1.x: true; a later version is answered 505 and the connection closed */
    bool versionSupported(const Header &header);

    /** the interim answer 100 to a client that waits for it before its body */
    void interim(const Header &header);

    /** a GET or HEAD: answered at once, its body (if any) dropped as it comes, or 413 when too large */
    void fetchBodyless(const Header &header);

    /** a request of another method: its body framed and handed to the collector onHeader gives */
    void collect(const Header &header);

    /** a GET without a body: the handler's onFetch */
    void fetch(const Header &header);

    /** the reader state for the body the head announces */
    void frame(const Header &header);

    /** the worker thread's run of the function: the socket blocks under the stall limit meanwhile */
    void work(const std::function<void()> &function, Detached *detached);

    /** the socket goes to the worker about to run: its return to the loop is made ready */
    Detached *handOver();

    /** on the loop after the worker returned: the socket is watched again */
    void workerReturned();

    /** a WebSocket upgrade that cannot be answered: 426 naming the version spoken, or 400 */
    void refuseUpgrade(const Header &header);

    /** a complete response that ends the connection, with an extra header line when not null */
    size_t lastAnswer(uint8_t major, uint8_t minor, int code, const char *message, const char *extra);

    /** gives body bytes to the collector; false when the connection is gone */
    bool deliver(const char *data, size_t size);

    /** the body is complete: the collector's onCompleted */
    void complete();

    /** writes one header line from its parts */
    size_t field(const char *name, const char *value);

    // TcpHandler
    void onSecured(Network::TcpSocket *socket) override;
    void onData(Network::TcpSocket *socket, Network::Buffer *input) override;
    void onClosed(Network::TcpSocket *socket) override;
    void onLost(Network::TcpSocket *socket) override;
    void onEnded(Network::TcpSocket *socket) override;
    void onWritable(Network::TcpSocket *socket) override;

    // TimerHandler
    void onExpired() override;
    void onExpired(Event::TimerWatcher *watcher) override;

    // ProxyReader::Owner
    void onProxyHeader(const Network::ProxyHeader &header) override;
    void onProxyFailed(const char *message) override;

    // TransferConnection: what the file transfer (filethread) sees of this connection
    size_t head(const Features &features, int code, const Field *fields, size_t count) override;
    size_t content(const char *data, size_t size) override;
    size_t send(const char *data, size_t size) override;
    void handed(size_t bytes) override;
    size_t queued() const override;
    int plain() const override;
    bool wait() override;
    void onTransfer(FileTransfer::Step step) override;
    // end of TransferConnection

public:
    /**
     *  Accepts from the listener (context only for a TLS listener) and
     *  takes a place for the client's address; std::runtime_error when
     *  accepting fails (the server then drops the connection). The server
     *  judges the place, then start()s the connection or turns it away.
     */
    Connection(Server *server, Event::Loop *loop, Network::TcpSocket *listener, const OpenSSL::SslContext *context,
               Httpd::Handler *handler);

    /**
     *  Tells the handler onConnected, then reads a trusted proxy's PROXY
     *  header or starts TLS. When onConnected throws or TLS cannot start,
     *  the handler hears onError and the connection ends (count lowered).
     */
    void start();
    ~Connection() override;

    Server *server() const { return _server; }
    Httpd::Handler *handler() const { return _handler; }

    /** came through a TLS listener, or a PROXY header says the client used TLS */
    bool secure() const { return _secure; }

    /**
     *  Waits for nothing but its client: before its first or next request,
     *  with no byte of it read, or after its close with its output gone
     *  (lingering or not), unless the kernel still holds an answer that
     *  the client takes, or a request of the client's that the loop has
     *  not read yet; or its client ended its stream and nothing of its
     *  answer is on its way yet (it may have gone). Such a connection may
     *  be reclaimed.
     */
    bool waiting(double now) const;

    /**
     *  After the grace: reads a head still incomplete, whatever its rate,
     *  or a body below the server's minimum rate; or its client takes the
     *  answer that waits for it below that rate. `rate` is then set to its
     *  bytes a second (in or out). Such a connection may be reclaimed when
     *  no connection waits for nothing; a client that takes its answers at
     *  the minimum rate or above never is.
     */
    bool slow(double now, double &rate) const;

    /** what waiting(), slow() and the answer under way say of its place at `now` */
    Standing standing(double now) const override { return standing(now, true); }

    /**
     *  The server needs the place: closed at once, count lowered, deleted.
     *  Between answers and asked to go cleanly, the answers given leave
     *  first and the close follows (the client asks again for the requests
     *  it sent ahead); the count is lowered now. While the handler works,
     *  the client is cut off and the connection stays until finalize().
     */
    void reclaim(Manner manner) override;

    /** the server has no place for it: 503 (plain) and the close, count lowered, deleted */
    void turnAway();

    /** its place among the server's connections */
    const Places::Seat &place() const { return _place; }

    /** a PROXY header: onProxied, then the client's address when the command is PROXY */
    void assign(const Network::ProxyHeader &header);

    // Response writing; each returns the bytes taken.

    /** flushes, then the status line and the server's fixed header lines */
    size_t result(const Features &features, int code);
    size_t result(uint8_t major, uint8_t minor, int code);

    /** "date" and, with keep-alive, "connection" and "keep-alive" */
    size_t headers(const Features &features);

    /** a complete line (CRLF is added), or name and value */
    size_t header(const char *line, size_t size);
    size_t header(const char *name, size_t namesize, const char *value, size_t valuesize);

    /** a "set-cookie" header; name and value are form-encoded, attributes written unchanged */
    size_t cookie(const char *name, size_t namesize, const char *value, size_t valuesize, const char *attributes,
                  size_t attributessize);

    /** buffers the bytes (large ones are written directly after a flush) */
    size_t buffer(const char *data, size_t size);
    size_t flush();

    /** flushes, then writes the bytes to the socket */
    size_t write(const char *data, size_t size);

    /** flushes, then one chunk; size 0 writes the last chunk */
    size_t chunk(const char *data, size_t size);

    /** complete responses, finalized */
    size_t response(const Features &features, int code);
    size_t response(const Features &features, int code, const char *type, const char *data, size_t size);

    /** complete responses that close the connection */
    size_t close(const Features &features, int code, const char *message);
    size_t close(uint8_t major, uint8_t minor, int code, const char *message);

    /** forgets the pending collector and closes (see Premature::close) */
    bool close();

    /** ends the handling of a request: the next one with keep-alive, else the close */
    void finalize(const Features &features);

    /**
     *  Runs the function on a detached worker thread named "httpd", which
     *  owns the socket (in blocking mode) while the loop does not watch it;
     *  the function must finish the response. Writes fail (0) once the
     *  client took nothing of what it owes for the server's stall limit, as
     *  the loop judges every answer (Uptake::patience), so that a worker
     *  never waits for ever; the connection then ends with a reset once the
     *  worker is back. False outside the busy state or while a
     *  worker of this connection runs. At the server's worker limit, or when
     *  no thread can be made, the function does not run: the client is
     *  answered 503 (in the request's version) and the connection closed (true).
     */
    bool thread(const std::function<void()> &function);

    /**
     *  Sends what the client takes without queueing the rest; a worker's
     *  write blocks under the stall limit of thread(). Returns the bytes
     *  taken, 0 when the client took nothing.
     */
    size_t transmit(const char *data, size_t size);

    /**
     *  Answers the request with a file under root: the percent-decoded path
     *  must resolve to root or below it, to a regular file; anything else
     *  is a 404 with the body "not found", which names no system error. The
     *  file is sent from the loop (FileTransfer); a content not described
     *  before is first described by a worker thread that does nothing else,
     *  while the request waits on the loop. False outside the busy state or
     *  while a worker of this connection runs. A client that takes nothing
     *  of the file for the server's stall limit is cut off. May destroy the
     *  connection.
     */
    bool filethread(const Features &features, const std::string &root, const std::string &path);

    /**
     *  Hands the socket of a WebSocket upgrade that the handler works on to
     *  a WebSocket with the endpoint: true when done, false for any other
     *  request or while a worker runs (the client is then answered 404).
     *  Either way the connection is gone afterwards.
     */
    bool accept(const Header &header, Endpoint *endpoint);
};

}
