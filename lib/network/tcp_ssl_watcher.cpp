#include "network/tcp_ssl_watcher.h"

#include <algorithm>
#include <cstring>

#include <sys/socket.h>

#include "network/tcp_socket.h"
#include "openssl/connection.h"
#include "openssl/functions.h"

namespace Zorvane::Network {

namespace {

// SSL_get_error results
constexpr int errorNone = 0;
constexpr int wantRead = 2;
constexpr int wantWrite = 3;

/** SSL_get_shutdown: the peer's close notification arrived */
constexpr int receivedShutdown = 2;

/** the most a close drops of what the peer sent unread */
constexpr size_t dropBound = 65536;

/** the least room a read offers the decrypted bytes */
constexpr size_t readRoom = 10240;

// the most one SSL_write is given: a record's plaintext. A write that blocks
// then holds back at most a record, and what left before it is no longer
// queued, so that an owner judging the peer by what it took sees it take
// a large answer record by record rather than all at once at its end
constexpr size_t recordSize = 16384;

// below the descriptor's priority 0: when the peer's bytes have come and the wait's limit falls
// due in the same loop pass (a pass that a long step held up), the bytes are read first
constexpr int timerPriority = -1;

}

TcpSslWatcher::TcpSslWatcher(Event::Loop *loop, TcpSocket *socket, std::unique_ptr<OpenSSL::Connection> connection,
                             double timeout)
    : TcpActiveWatcher(loop, socket, nullptr), _connection(std::move(connection)), _limit(timeout),
      _timer(this, timeout)
{
    _timer.priority(timerPriority);
    // the handshake begins on the next loop pass
    watch(true);
}

TcpSslWatcher::TcpSslWatcher(Event::Loop *loop, TcpSocket *socket, const OpenSSL::SslContext &context, double timeout,
                             const char *host)
    : TcpSslWatcher(loop, socket, std::make_unique<OpenSSL::Connection>(context, socket->fd(), host), timeout)
{}

TcpSslWatcher::~TcpSslWatcher() { _timer.stop(); }

SSL *TcpSslWatcher::ssl() const { return _connection->ssl(); }

bool TcpSslWatcher::reschedule(int result, status step)
{
    switch (OpenSSL::SSL_get_error(ssl(), result)) {
    case wantRead:
        // a read that waits for more bytes keeps the writes that wait for the descriptor
        watch(step == status::ready && (_wantWritable || !_output.empty()));
        _step = step;
        // a read waits within the limit for the rest of a record begun; between whole records
        // (the last may have been the peer's session tickets) the connection is idle, unbounded
        if (step != status::ready || OpenSSL::SSL_has_pending(ssl()) == 1) arm();
        else _deadline = 0.;
        return true;
    case wantWrite:
        // a peer that stops reading must not hold the connection for ever either: the wait
        // runs from the last record that went out, as the descriptor may wake us without room
        watch(true);
        _step = step;
        if (_deadline == 0.) arm();
        return true;
    case errorNone:
        watch(_wantWritable || !_output.empty());
        _step = status::ready;
        _deadline = 0.;
        return true;
    default: return false;
    }
}

void TcpSslWatcher::arm()
{
    if (_loop == nullptr) return;
    _deadline = ev_now(_loop->loop()) + _limit;
    // a running timer that fires earlier re-arms itself for the rest in onExpired
    if (_timer.running() && _timer.remaining() <= _limit) return;
    _timer.stop();
    _timer.delay(_limit);
    _timer.start(_loop->loop());
}

void TcpSslWatcher::limit(double seconds)
{
    _limit = seconds;
    // a wait under way ends by the new limit
    if (_deadline != 0.) arm();
}

void TcpSslWatcher::settle()
{
    _step = status::ready;
    _deadline = 0.;
    watch(_wantWritable);
}

void TcpSslWatcher::onActive(int fd, int events)
{
    switch (_step) {
    case status::handshaking: return doHandshake();
    case status::writing: return doWrite();
    case status::shuttingDown: return doShutdown();
    case status::ready: break;
    }
    IoHandler::onActive(fd, events);
}

void TcpSslWatcher::onReadable(int fd)
{
    (void)fd;
    doRead();
}

void TcpSslWatcher::doHandshake()
{
    Event::Monitor monitor(this);
    OpenSSL::ERR_clear_error();
    int result = OpenSSL::SSL_do_handshake(ssl());
    if (result == 1) {
        _socket->reportSecured();
        if (!monitor.valid()) return;
        if (!_output.empty()) return doWrite();
        if (_closing) return doShutdown();
        return settle();
    }
    if (result == 0) return _socket->reportLost();
    if (!reschedule(result, status::handshaking)) _socket->reportLost();
}

void TcpSslWatcher::doRead()
{
    _step = status::ready;
    _deadline = 0.;
    Event::Monitor monitor(this);
    for (;;) {
        // decrypted bytes go straight into room at the end of the input buffer
        int pending = OpenSSL::SSL_pending(ssl());
        size_t room = std::max(static_cast<size_t>(pending > 0 ? pending : 0), readRoom);
        char *area = _input.reserve(room);
        OpenSSL::ERR_clear_error();
        int result = OpenSSL::SSL_read(ssl(), area, static_cast<int>(room));
        if (result > 0) {
            _input.release(room - static_cast<size_t>(result));
            _socket->reportData(&_input);
            if (!monitor.valid() || _step != status::ready) return;
            if (OpenSSL::SSL_pending(ssl()) > 0) continue;
            return;
        }
        // unfilled room must never show as input, not even to a later report()
        _input.release(room);
        if (reschedule(result, status::ready)) return;
        if (OpenSSL::SSL_get_shutdown(ssl()) == receivedShutdown) {
            // the peer's close notification ends its sending only, when the owner takes it so: what is
            // owed still goes, then ours. An end of stream without it may be a truncation and stays a loss.
            if (_halfOpen) return end();
            OpenSSL::ERR_clear_error();
            OpenSSL::SSL_shutdown(ssl());
        }
        return _socket->reportLost();
    }
}

int TcpSslWatcher::writeFront(size_t &length)
{
    iovec area;
    _output.copyto(&area, 1, 0, 0);
    // a repeated write passes the same length again, from the moved buffer
    length = _retry ? std::min(_retry, area.iov_len) : std::min(area.iov_len, recordSize);
    OpenSSL::ERR_clear_error();
    int result = OpenSSL::SSL_write(ssl(), area.iov_base, static_cast<int>(length));
    if (result <= 0) return result;
    _output.shrink(static_cast<size_t>(result));
    _retry = 0;
    _deadline = 0.;
    return result;
}

void TcpSslWatcher::doWrite()
{
    while (!_output.empty()) {
        size_t length;
        int result = writeFront(length);
        if (result <= 0) {
            _retry = length;
            if (!reschedule(result, status::writing)) _socket->reportLost();
            return;
        }
    }
    if (_closing) return doShutdown();
    settle();
}

void TcpSslWatcher::doShutdown()
{
    OpenSSL::ERR_clear_error();
    int result = OpenSSL::SSL_shutdown(ssl());
    // our close notification is out; the peer's is not waited for
    if (result == 0 || result == 1) {
        dropInput();
        return _socket->reportClosed();
    }
    if (!reschedule(result, status::shuttingDown)) _socket->reportLost();
}

void TcpSslWatcher::dropInput()
{
    // records that came while the output left (a half-closing peer's close notification) were not read:
    // a descriptor closed on unread bytes resets the connection, and the peer's kernel drops the end of
    // the output it holds for the peer unread
    char scratch[readRoom];
    for (size_t dropped = 0; dropped < dropBound;) {
        const ssize_t result = ::recv(_socket->fd(), scratch, sizeof scratch, MSG_DONTWAIT);
        if (result <= 0) return;
        dropped += static_cast<size_t>(result);
    }
}

void TcpSslWatcher::onWritable(int fd)
{
    (void)fd;
    if (!_output.empty()) return doWrite();
    watch(false);
    if (!_wantWritable) return;
    _wantWritable = false;
    _socket->reportWritable();
}

void TcpSslWatcher::onExpired()
{
    if (_deadline == 0. || _loop == nullptr) {
        _timer.delay(_limit);
        return;
    }
    double now = ev_now(_loop->loop());
    if (now >= _deadline) return _socket->reportLost();
    _timer.delay(_deadline - now);
    _timer.start(_loop->loop());
}

long TcpSslWatcher::send()
{
    long sent = 0;
    while (!_output.empty()) {
        size_t length;
        int result = writeFront(length);
        if (result <= 0) {
            if (reschedule(result, status::writing)) {
                _retry = length;
                return sent;
            }
            _output.shrink(_output.size());
            _retry = 0;
            return -1;
        }
        sent += result;
    }
    _step = status::ready;
    return sent;
}

size_t TcpSslWatcher::write(const char *data, size_t size, bool buffer)
{
    if (_closing) return 0;
    if (!_output.empty() || _step != status::ready) return buffer ? _output.append(data, size) : 0;
    if (size == 0) return 0;

    size_t done = 0;
    while (done < size) {
        const size_t chunk = std::min(size - done, recordSize);
        OpenSSL::ERR_clear_error();
        int result = OpenSSL::SSL_write(ssl(), data + done, static_cast<int>(chunk));
        if (result > 0) {
            done += static_cast<size_t>(result);
            continue;
        }
        // TLS holds the chunk half sent, which must be repeated: the rest goes after it, whatever buffer says
        keep(data + done, chunk);
        _output.append(data + done + chunk, size - done - chunk);
        _retry = chunk;
        if (reschedule(result, status::writing)) return size;
        _output.shrink(_output.size());
        _retry = 0;
        return 0;
    }
    return size;
}

void TcpSslWatcher::keep(const char *data, size_t size)
{
    // in one area at the front of the empty output, so that the repeat
    // passes the same length from one place
    char *area = _output.reserve(size);
    memcpy(area, data, size);
}

size_t TcpSslWatcher::buffer(const char *data, size_t size)
{
    if (_closing || size == 0) return 0;
    _output.append(data, size);
    if (_step == status::ready && send() < 0) return 0;
    return size;
}

size_t TcpSslWatcher::buffer(const iovec *iov, size_t count, size_t skip)
{
    if (_closing) return 0;
    size_t appended = _output.append(iov, count, skip);
    if (appended == 0) return 0;
    if (_step == status::ready && send() < 0) return 0;
    return appended;
}

bool TcpSslWatcher::wait()
{
    if (_closing) return false;
    _wantWritable = true;
    if (_step == status::ready && !watchingWritable()) watch(true);
    return true;
}

bool TcpSslWatcher::flush()
{
    if (_step != status::ready && _step != status::writing) return false;
    if (send() < 0) return false;
    return _step == status::ready;
}

bool TcpSslWatcher::close()
{
    if (_closing) return true;
    _closing = true;
    // a running step ends with the shutdown
    if (!_output.empty() || _step != status::ready) return true;
    _step = status::shuttingDown;
    watch(true);
    return true;
}

bool TcpSslWatcher::detach()
{
    TcpActiveWatcher::detach();
    _timer.stop();
    return true;
}

bool TcpSslWatcher::attach(Event::Loop *loop)
{
    TcpActiveWatcher::attach(loop);
    _timer.stop();
    if (_deadline != 0. && _loop) {
        _timer.delay(std::max(0., _deadline - ev_now(_loop->loop())));
        _timer.start(_loop->loop());
    }
    return true;
}

bool TcpSslWatcher::unread(bool withInput) const
{
    // what TLS decrypted and has not handed over comes before what the kernel holds
    return OpenSSL::SSL_pending(ssl()) > 0 || TcpActiveWatcher::unread(withInput);
}

void TcpSslWatcher::discard()
{
    _output.shrink(_output.size());
    _retry = 0;
    if (_step != status::writing) return;
    // the close that waited for the output goes on now
    if (_closing) {
        _step = status::shuttingDown;
        watch(true);
        return;
    }
    settle();
}

}
