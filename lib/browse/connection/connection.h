#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "browse/connection/head_reader.h"
#include "browse/connection/proxy_handshake.h"
#include "dns/ip.h"
#include "event/handlers.h"
#include "event/timer_watcher.h"
#include "event/watchable.h"
#include "network/net_address.h"
#include "network/tcp_handler.h"
#include "network/tcp_socket.h"

namespace Zorvane::Dns {
class Hostname;
}

namespace Zorvane::Network {
class ProxyHeader;
}

namespace Zorvane::Browse {

class FixedHeaders;
class Handler;
class Header;
struct Proxy;

/**
 *  One HTTP/1.1 client connection over a TCP socket, plain or (in
 *  HttpsConnection) with TLS, optionally through a proxy. Its handler
 *  writes requests on it from onAvailable and hears the responses: the
 *  final head, the body as it arrives (framed by length, by chunks or by
 *  the end of the connection) and the end. Interim heads before the final
 *  one are skipped unheard, up to maximumInterims; a 101 Switching
 *  Protocols is a final head that ends the response and the connection,
 *  since this client speaks HTTP only. One deadline bounds connecting,
 *  handshakes, request and response together; traffic does not move it.
 *  A connection is offered for another request only when nothing follows
 *  its response: bytes after the end of a response, or bytes while no
 *  request waits for an answer, show that the server frames its answers
 *  otherwise than we read them, so the connection ends.
 *
 *  Owned by itself: it deletes itself after its last report (onFailed,
 *  onExpired, onLost, onClosed, or onCompleted of a body read until the
 *  end) or in abort(). A handler may close it, replace itself, abort it or
 *  start other requests inside any report. The host name and the fixed
 *  headers belong to the client context and must outlive the connection.
 */
class Connection : public Event::Watchable,
                   private Network::TcpHandler,
                   private Event::TimerHandler,
                   private ProxyHandshake::Handler
{
private:
    /** where reading the input stands */
    enum class State {
        head,      // waiting for a response head
        size,      // waiting for a chunk-size line
        chunk,     // passing on the data of a chunk
        delimiter, // waiting for the CR LF after a chunk
        trailer,   // skipping trailer lines up to the empty line
        length,    // passing on a body of known length
        close,     // passing on a body that ends with the connection
        done,      // the response ended a connection that cannot be reused
        closed,    // closed by us: input is discarded
    };

    Event::Loop *_loop;
    Network::TcpSocket _socket;
    Event::TimerWatcher _timer;

    /** absolute loop time, 0 for none */
    double _deadline = 0.;

    /** the deadline passed while input waited, and was put off once for it */
    bool _graced = false;

    /** declared after the socket: it hands the socket back when destroyed */
    std::unique_ptr<ProxyHandshake> _handshake;

    /** the request head being assembled, sent whole by emptyline() */
    std::string _output;

    /**
     *  A body handed with its owner, written from there as the socket
     *  drains: a bounded piece per writable event, so that a large body is
     *  never copied whole nor written in one turn of the loop.
     */
    struct SharedBody
    {
        std::shared_ptr<const void> owner;
        const char *data = nullptr;
        size_t size = 0;
    };
    SharedBody _shared;

    State _state = State::head;

    /** finds the end of the response head as its bytes come in */
    HeadReader _reader;

    /** interim heads (100 Continue, 103 Early Hints) skipped before the current response's final head */
    unsigned _interims = 0;

    /** their bytes: the final head may hold only what they left of the bound of one head */
    size_t _interimBytes = 0;

    /** body bytes still expected: the rest of the chunk or of the content length */
    uint64_t _expected = 0;

    /** trailer bytes skipped so far */
    size_t _trailer = 0;

    /** the last request was HEAD, so its response has no body */
    bool _head = false;

    /** the last response head allows another request afterwards */
    bool _reusable = false;

    /** a request head is being assembled */
    bool _writing = false;

    /** a request head was sent and its response has not ended: body bytes may follow */
    bool _body = false;

    /** the current request has a Host line */
    bool _hostFlag = false;

    /** why the current request was refused, reported from the loop; null when it was not */
    const char *_refusal = nullptr;

    const Dns::Hostname &_host;
    const FixedHeaders &_headers;
    DNS::Ip _remote;
    uint16_t _port;
    Browse::Handler *_handler;

    /** the socket's peer once read: a kept-alive connection has the one peer for all its requests */
    std::optional<Network::PeerAddress> _peer;

    // socket reports
    void onFailure(Network::TcpSocket *socket) override;
    void onTimeout(Network::TcpSocket *socket) override;
    void onConnected(Network::TcpSocket *socket) override;
    void onClosed(Network::TcpSocket *socket) override;
    void onLost(Network::TcpSocket *socket) override;
    void onData(Network::TcpSocket *socket, Network::Buffer *buffer) override;
    void onWritable(Network::TcpSocket *socket) override;

    /** writes the next piece of the shared body and waits for the socket to drain it */
    void pump();

    // proxy handshake reports
    void onCompleted(const ProxyHandshake *handshake) override;
    void onFailed(const ProxyHandshake *handshake, const char *text) override;

    // the deadline, and reports that must come from the loop
    void onExpired() override;

    /** the deadline passed late, with input waiting: put off once so that the input is read; false when not */
    bool grace(double now);

    /** the handler hears onFailed and is detached; the connection closes */
    void fail(const char *text);

    /** the handler hears onError and is detached; the input is dropped and the connection closes */
    void error(const std::string &text, Network::Buffer *buffer);

    /** the last report: the handler hears it, then the connection is destroyed */
    void finish(void (Browse::Handler::*report)(Connection *));
    void finishFailed(const char *text);

    // reading, one step per state; each tells whether it consumed input
    bool readHead(Network::Buffer *buffer);
    bool readSize(Network::Buffer *buffer);
    bool readChunk(Network::Buffer *buffer);
    bool readDelimiter(Network::Buffer *buffer);
    bool readTrailer(Network::Buffer *buffer);
    bool readBody(Network::Buffer *buffer);

    /** the head cannot be read: the handler hears onError with the reason and the head's first lines */
    bool malformed(const char *reason, const char *text, size_t lines, Network::Buffer *buffer);

    /** an interim head of size bytes is dropped unheard, up to maximumInterims of them for one response */
    bool skipInterim(const char *text, size_t size, size_t lines, Network::Buffer *buffer);

    /** the final head came: the next response may have interim heads of its own */
    void endInterims();

    /** the state for the body the head announces; false when its end cannot be known */
    bool frame(const Header &header);

    /** input while no request is waiting for an answer: the connection ends with an error */
    bool unsolicited(Network::Buffer *buffer);

    /**
     *  The response ended: the handler hears onCompleted, and the connection
     *  is offered again or closed. Input left over ends it.
     */
    void complete();

    /** the current request is refused; nothing of it is sent */
    bool refuse(const char *text);

    /** the Host line that the connection adds */
    void hostLine();

protected:
    /**
     *  The connection to the server is up (after the proxy's handshake):
     *  tells the handler onAvailable; a TLS connection starts its handshake.
     */
    virtual void proceed();

    /** the TLS handshake has started and not completed */
    virtual bool securing() const { return false; }

    Event::Loop *loop() const { return _loop; }
    Network::TcpSocket &tcp() { return _socket; }
    const Dns::Hostname &host() const { return _host; }

    /** time left until the deadline, 0 when none is set */
    double remaining() const;

    /** an end of the connection before it was available: the last report */
    void failed(const char *text) { finishFailed(text); }

public:
    /**
     *  Starts connecting from local to remote and port, or to the proxy when
     *  one is given; the deadline is now plus timelimit. Throws the standard
     *  runtime error "failed to connect" when the socket cannot start.
     */
    Connection(Event::Loop *loop, const Dns::Hostname &host, const FixedHeaders &headers, const DNS::Ip &local,
               const DNS::Ip &remote, uint16_t port, double timelimit, const Proxy *proxy, Browse::Handler *handler);
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection() override;

    /**
     *  Writing a request, from onAvailable: request(), any header() lines,
     *  emptyline(), then the body with write(). The head is held until
     *  emptyline() sends it whole. A method that is not a token, a target
     *  with spaces or control characters, a field name that is not a token
     *  or a value with CR, LF or NUL refuses the request: the call returns
     *  false, nothing of the request reaches the server, and the handler
     *  hears onError from the loop (with the reason), after which the
     *  connection closes. Later calls for a refused request return false.
     */
    bool request(const char *method, const char *path, size_t length);
    bool header(const char *line, size_t length);
    bool header(const char *name, size_t namelength, const char *value, size_t valuelength);
    bool emptyline();

    /**
     *  emptyline() followed by write() of the whole body: a body up to
     *  gatherLimit goes out in the head's own write.
     */
    bool emptyline(const char *body, size_t size);
    static constexpr size_t gatherLimit = 64 * 1024;

    /**
     *  The same for a body that owner keeps alive: it is not copied, but
     *  written from where it lies as the socket drains, at most pieceSize
     *  bytes per writable event (TLS too), and owner is let go once the
     *  last piece is out or the request ended. Until then write() refuses.
     *  A response that comes before the whole body is out ends the
     *  connection after it; a close() drops what is left unsent.
     */
    bool emptyline(const char *body, size_t size, std::shared_ptr<const void> owner);
    static constexpr size_t pieceSize = 1024 * 1024;

    /** bytes of a shared body not yet handed to the socket */
    size_t pending() const { return _shared.size; }

    /**
     *  The interim heads one response may have before its final head; one
     *  more refuses the response ("header parse failure: too many interim
     *  responses"). As many as Go's HTTP client takes: a server sends one
     *  100 Continue, and an Early Hints or two.
     */
    static constexpr unsigned maximumInterims = 5;

    /** a piece of the body, after emptyline(); false when there is no request head sent or a shared body is still being
     * written */
    bool write(const char *data, size_t size);

    /** sends a completed head still held; an unfinished head stays until emptyline() */
    void flush();

    /** a PROXY protocol header, before any request */
    void send(const Network::ProxyHeader &header);

    /**
     *  The orderly close; the handler stays and hears onClosed. The output
     *  still queued goes first, but a close lingers two seconds at most:
     *  then the socket is cut and onClosed follows. A response that ends the
     *  connection, and a response that cannot be read, drop what is left of
     *  the request unsent.
     */
    void close();

    /** a new deadline of now plus seconds, also for each wait of TLS for the peer; 0 removes it */
    void expire(double seconds);

    /** a request can be written, now or once the current response is read */
    bool usable() const;

    /** the handler becomes another one, when the connection is usable */
    bool replace(Browse::Handler *handler);

    /** takes the handler away, so that it hears nothing more; the connection goes on */
    Browse::Handler *detach();

    /** the handler that hears the reports, null when none does */
    Browse::Handler *handler() const { return _handler; }

    /** the response last read allows another request on the connection */
    bool reusable() const { return _reusable; }

    virtual bool https() const { return false; }

    /** TLS with a certificate valid for the host; not strict: trusted at least */
    virtual bool secure(bool strict) const
    {
        (void)strict;
        return false;
    }

    const Network::TcpSocket *socket() const { return &_socket; }

    /**
     *  The other end of the socket (the server, or the proxy when one is
     *  used), read from the system once per connection; throws the standard
     *  runtime error with the system's text while the socket has no peer.
     */
    const Network::PeerAddress &peer();

    /** the address connected to (the server's, even through a proxy) and its port */
    const DNS::Ip &remote() const { return _remote; }
    uint16_t port() const { return _port; }

    double deadline() const { return _deadline; }
};

}
