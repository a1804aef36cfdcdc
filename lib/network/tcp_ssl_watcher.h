#pragma once
#include <memory>

#include "event/timer_watcher.h"
#include "network/tcp_active_watcher.h"

typedef struct ssl_st SSL;

namespace Zorvane::OpenSSL {
class Connection;
class SslContext;
}

namespace Zorvane::Network {

/**
 *  A connected socket secured with TLS: runs the handshake, reads, writes
 *  and the closing shutdown through its TLS connection over the socket's
 *  descriptor. The handler hears onSecured once the handshake is done, then
 *  decrypted bytes in onData. Every wait for the peer's TLS bytes (the
 *  handshake, an incomplete record) and for room to write (a peer that
 *  does not read) is bounded by the time limit; an idle connection after
 *  complete records is not.
 */
class TcpSslWatcher : public TcpActiveWatcher, private Event::TimerHandler
{
public:
    /** the TLS operation that waits for the descriptor */
    enum class status { ready, handshaking, writing, shuttingDown };

private:
    std::unique_ptr<OpenSSL::Connection> _connection;

    /** the length of the SSL_write that must be repeated, 0 when none */
    size_t _retry = 0;

    status _step = status::handshaking;

    /** a wait() asked for one onWritable */
    bool _wantWritable = false;

    /** the loop time by which the peer must have sent what TLS waits for; 0 when none */
    double _deadline = 0.;

    /** seconds of each wait for the peer */
    double _limit;

    Event::TimerWatcher _timer;

    SSL *ssl() const;

    /** judges the result of a TLS call; false when it failed */
    bool reschedule(int result, status step);

    void doHandshake();
    void doRead();
    void doWrite();
    void doShutdown();

    /** what the peer sent and was not read, dropped within a bound before the descriptor closes */
    void dropInput();

    /** SSL_write of the first area of the output (or the repeat); what was written is removed */
    int writeFront(size_t &length);

    /** queues the chunk of a write that must be repeated, in one area at the front of the empty output */
    void keep(const char *data, size_t size);

    /** writes what is queued without reporting; the bytes sent, -1 when TLS failed */
    long send();

    /** when the step is ready: watch readability, and writability when wished */
    void settle();

    /** a wait for the peer starts: it ends by the time limit */
    void arm();

    void onActive(int fd, int events) override;
    void onReadable(int fd) override;
    void onWritable(int fd) override;
    void onExpired() override;

public:
    /**
     *  Takes over the TLS connection made over the socket's descriptor; the
     *  handshake begins on the next loop pass. Input still held by the plain
     *  watcher is not taken over.
     */
    TcpSslWatcher(Event::Loop *loop, TcpSocket *socket, std::unique_ptr<OpenSSL::Connection> connection,
                  double timeout);

    /** over a TLS connection made from the context; host goes out as SNI for a client */
    TcpSslWatcher(Event::Loop *loop, TcpSocket *socket, const OpenSSL::SslContext &context, double timeout,
                  const char *host);
    ~TcpSslWatcher() override;

    /** the TLS object */
    SSL *tls() const { return ssl(); }

    bool detach() override;
    bool attach(Event::Loop *loop) override;
    bool close() override;
    // TLS ends with its own close notification, whose reply is not awaited
    bool lingeringClose() override { return close(); }
    bool tlsStartable() override { return false; }
    // TLS ends with the peer's end of stream or close notification, as its writes may not follow them
    void halfOpen(bool allow) override { TcpActiveWatcher::halfOpen(allow); }
    size_t write(const char *data, size_t size, bool buffer) override;
    size_t write(const iovec *iov, size_t count, bool buffer) override { return TcpWatcher::write(iov, count, buffer); }
    size_t buffer(const char *data, size_t size) override;
    size_t buffer(const iovec *iov, size_t count, size_t skip) override;
    bool wait() override;
    bool flush() override;
    void discard() override;
    void limit(double seconds) override;
    bool unread(bool withInput) const override;
};

}
