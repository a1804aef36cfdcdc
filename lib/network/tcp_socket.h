#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <sys/uio.h>

#include "dns/ip.h"
#include "network/tcp_handler.h"

typedef struct ssl_st SSL;

namespace Zorvane::Event {
class Loop;
}

namespace Zorvane::OpenSSL {
class SslContext;
class Connection;
}

namespace Zorvane::Dns {
class TlsaRecords;
}

namespace Zorvane::Network {

class Buffer;
class TcpWatcher;

/**
 *  A non-blocking TCP endpoint on one event loop, used only on the thread
 *  that runs it: connects, listens and accepts, reads and writes through
 *  the state watcher it owns, and can be secured with TLS. Reports go to its
 *  TcpHandler, which is not owned and may be replaced at any time; a handler
 *  may destroy the socket inside any report. After a report that leaves the
 *  socket idle the same object may connect again.
 */
class TcpSocket
{
public:
    /** the states that state() tells */
    static constexpr int stateIdle = 0, stateConnecting = 1, stateConnected = 2, stateListening = 3;

private:
    int _fd = -1;
    int _state = stateIdle;
    TcpHandler *_handler;
    Event::Loop *_loop = nullptr;
    TcpWatcher *_watcher = nullptr;

    /** a new descriptor of the family (4 or 6): non-blocking, close-on-exec, keep-alive */
    bool createSocket(int family);

    /** connect the descriptor and install the connect watcher */
    bool createConnection(const DNS::Ip &ip, uint16_t port, double timeout, int &error);

    /** replaces the watcher, deleting the old one */
    void install(TcpWatcher *watcher);

    /** the accept of the accepting constructors and accept(); false when accept4 fails */
    bool acceptFrom(const TcpSocket &listening, Event::Loop *loop);

public:
    explicit TcpSocket(TcpHandler *handler) : _handler(handler) {}
    TcpSocket(Event::Loop *loop, TcpHandler *handler) : _handler(handler), _loop(loop) {}

    /** accept a connection; throws std::runtime_error with the system's text on failure */
    TcpSocket(TcpSocket *listening, TcpHandler *handler);
    TcpSocket(Event::Loop *loop, TcpSocket *listening, TcpHandler *handler);

    /** takes everything over and tells the handler onMoved */
    TcpSocket(TcpSocket &&other);

    /** takes everything over (no onMoved); what this socket held is released first */
    TcpSocket &operator=(TcpSocket &&other);

    TcpSocket(const TcpSocket &) = delete;
    TcpSocket &operator=(const TcpSocket &) = delete;

    virtual ~TcpSocket();

    int fd() const { return _fd; }
    int state() const { return _state; }
    Event::Loop *loop() const { return _loop; }
    TcpHandler *handler() const { return _handler; }
    void handler(TcpHandler *handler) { _handler = handler; }

    /** connect from any local address; reported from the loop */
    bool connect(const DNS::Ip &ip, uint16_t port, double timeout);

    /** connect from a given local address and port (0: any port) */
    bool connect(const DNS::Ip &local, uint16_t localport, const DNS::Ip &remote, uint16_t port, double timeout);
    bool connect(const DNS::Ip &local, const DNS::Ip &remote, uint16_t port, double timeout);

    /**
     *  listen with a back-log of at least 511 (SOMAXCONN when that is larger;
     *  the kernel caps it at net.core.somaxconn); an address without family
     *  tries IPv4, then IPv6
     */
    bool listen(const DNS::Ip &ip, uint16_t port, bool reuseport);
    bool listen(uint16_t port, bool reuseport);
    bool listen();

    /** accept one connection into this idle socket; false when not idle or accept4 fails */
    bool accept(const TcpSocket &listening);

    bool bind(const DNS::Ip &ip, uint16_t port);
    bool reusable(bool reuseaddr, bool reuseport);
    bool nodelay() const;
    void setNodelay(bool on);

    /** SO_ERROR, or errno when it cannot be read */
    int error() const;

    /** connected; while connecting, whether the connect has succeeded meanwhile */
    bool connected() const;

    /** blocking mode on (queued output is written out now) or off; throws when F_GETFL fails */
    void blocking(bool on);

    /**
     *  In blocking mode: writes out what is queued, each write waiting as
     *  long as SO_SNDTIMEO allows; true when nothing is left queued
     */
    bool flush();

    /** the orderly close (onClosed follows); a listening socket is disconnected at once */
    bool close();

    /**
     *  The orderly close for a peer that may still be sending: once the
     *  output is out only the sending side is shut, and what the peer sends
     *  meanwhile is still reported (onData) until it ends its stream, so
     *  that it reads the last output instead of a reset. How long that may
     *  take is the owner's to bound. TLS closes as close() does.
     */
    bool lingeringClose();

    /** closes the descriptor without a report */
    bool disconnect();

    /** closes the descriptor at once, without a report, dropping what the kernel still holds (a reset) */
    bool cut();

    /** drops the output queued and not yet sent; a close that waited for it goes on */
    void discard();

    /**
     *  With allow, the peer's end of stream on a plain connection is a
     *  half-close, reported by onEnded instead of onLost: the socket reads
     *  no more, sends what is queued and what is written later, and a
     *  close() then ends the connection (onClosed) once the output is out.
     *  Through TLS only the peer's close notification is a half-close; an
     *  end of stream without it is a loss. A close under way whose output
     *  is out ends with the stream; one that still sends finishes first.
     *  Turned off after onEnded, the end of stream is reported as onLost.
     */
    void halfOpen(bool allow);

    /** a new bound for each wait of TLS for the peer (see startTls); nothing for a plain socket */
    void limit(double seconds);

    /** stop watching, watch on another loop, watch again on the own loop */
    bool detach();
    bool attach(Event::Loop *loop);
    bool resume();

    /** sends at once what the kernel takes and, with buffer, queues the rest; returns the bytes taken */
    size_t write(const char *data, size_t size, bool buffer);
    size_t write(const iovec *iov, int count, bool buffer);

    /** queues bytes for sending when writable */
    size_t buffer(const char *data, size_t size);

    /** one onWritable once everything queued is sent; false while connecting or closing */
    bool wait();

    /** bytes queued and not yet taken by the kernel: what a write beside the socket must not overtake */
    size_t queued() const;

    /** onData again for the input still held */
    void report();

    /**
     *  Is input waiting? Bytes have come that the handler has not taken: in
     *  the input buffer, decrypted by TLS and not yet handed over, or left
     *  in the kernel (a socket off the loop asks the kernel alone). False
     *  without a connection. A reader that is itself working through the
     *  input buffer asks withInput false: only what has not reached it yet.
     */
    bool unread(bool withInput = true) const;

    /** TLS could start with the context: connected, nothing pending, not closing, not secured */
    bool startTlsChecks(const OpenSSL::SslContext &context) const;

    /**
     *  Secures the connection: the handshake runs on the loop and onSecured
     *  follows. host (may be null) is sent as SNI by a client, in its ASCII
     *  form. timeout bounds every wait for the peer's TLS bytes. False, with
     *  the socket unchanged, when the checks fail or TLS cannot be set up.
     */
    bool startTls(const OpenSSL::SslContext &context, double timeout, const char *host);
    bool startTls(double timeout, const char *host);

    /**
     *  Secures the connection with DANE: the peer is verified by the usable
     *  DANE-TA and DANE-EE records of the list when a validating resolver
     *  vouched for it (records.authenticated()), and otherwise by the
     *  context's trust store with host as the name to verify; a failed
     *  verification fails the handshake (onLost). domain is the TLSA base
     *  domain (null: the host), also sent as SNI. Names go in ASCII form.
     *  Neither a host nor a domain: false, as there is no name to check.
     */
    bool startTls(const OpenSSL::SslContext &context, double timeout, const Dns::TlsaRecords &records, const char *host,
                  const char *domain);

    /**
     *  Secures the connection over a TLS connection that make() builds on the
     *  descriptor (the seam for DANE, whose connection carries TLSA records);
     *  make() may throw, and the socket then stays as it was.
     */
    using ConnectionMaker = std::function<std::unique_ptr<OpenSSL::Connection>(int fd)>;
    bool startTls(const OpenSSL::SslContext &context, double timeout, const ConnectionMaker &make);

    /** with the default client context */
    bool tlsStartable() const;

    /** the TLS object when secured, otherwise null */
    SSL *ssl() const;

    // Reports, called by the state watchers: each is the last thing its caller does.
    void reportSuccess();
    void reportFailure();
    void reportTimeout();
    void reportLost();
    void reportEnded();
    void reportClosed();
    void reportConnect();
    void reportData(Buffer *buffer);
    void reportWritable();
    void reportSecured();
};

}
