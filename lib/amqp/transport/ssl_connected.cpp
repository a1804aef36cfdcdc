#include "amqp/transport/ssl_connected.h"

#include <algorithm>
#include <new>
#include <string>

#include "amqp/channel/monitor.h"
#include "amqp/transport/poll.h"
#include "amqp/transport/ssl_error_printer.h"
#include "amqp/transport/ssl_shutdown.h"
#include "amqp/transport/tcp_closed.h"
#include "amqp/transport/tcp_handler.h"
#include "amqp/transport/tcp_parent.h"

namespace AMQP {

SslConnected::SslConnected(TcpExtState *previous, SslWrapper &&ssl, TcpOutBuffer &&buffer)
    : TcpExtState(previous), _ssl(std::move(ssl)), _out(std::move(buffer)), _state(_out ? State::write : State::none)
{
    watch(_out ? readable | writable : readable);
}

void SslConnected::watch(int flags)
{
    if (flags == _watching) return;
    _watching = flags;
    _parent->onIdle(this, _socket, flags);
}

TcpState *SslConnected::process(const Monitor &monitor, int descriptor, int flags)
{
    if (descriptor != _socket) return this;
    switch (_state) {
    case State::write: return write(monitor);
    case State::read: return receive(monitor);
    case State::failed:
        if (!_failure.empty() && !_closed) return fail(monitor, _failure.c_str());
        return new TcpClosed(_parent);
    case State::none: break;
    }
    if (flags & readable) return receive(monitor);
    return _out ? write(monitor) : proceed();
}

TcpState *SslConnected::write(const Monitor &monitor)
{
    _state = State::none;
    // a peer that takes a large publication as fast as it comes gets it in
    // shares: the loop serves its other watchers in between
    size_t written = 0;
    do {
        int result = _out.sendto(_ssl);
        if (result > 0) {
            written += static_cast<size_t>(result);
            continue;
        }
        TcpState *next = repeat(monitor, State::write, OpenSSL::SSL_get_error(_ssl, result));
        // a write the socket cannot take yet leaves the socket to be read
        // meanwhile: a peer that drains us slowly gives up a connection that
        // does not read what it sends. The write is repeated from the queue,
        // which still starts with the same piece.
        if (next != this || _state != State::write || !Poll(_socket).readable()) return next;
        return receive(monitor, false);
    } while (_out && written < TcpOutBuffer::maxSendPerCall && !Poll(_socket).readable());
    // frames left waiting would wait for the socket's next bytes otherwise
    if (_parent->interrupted() || Poll(_socket).readable()) return receive(monitor, false);
    return proceed();
}

TcpState *SslConnected::receive(const Monitor &monitor, bool write)
{
    OpenSSL::ERR_clear_error();
    do {
        _state = State::none;
        // frames left waiting by an interrupted parse go first
        if (!_parent->interrupted()) {
            if (!_in.reserve(_parent->expected())) return fail(monitor, _in.refusal(_parent->expected()));
            int result = _in.receivefrom(_ssl);
            if (result < 1) return repeat(monitor, State::read, OpenSSL::SSL_get_error(_ssl, result));
        }
        if (!deliver(monitor, _in, _pending)) return nullptr;
        // what the connection sent meanwhile waits for a repeated write
        if (_state != State::none) return this;
        // interrupted again: the handler resumes it, with what TLS holds
    } while (!_parent->interrupted() && OpenSSL::SSL_pending(_ssl) > 0);
    if (write && _out && Poll(_socket).writable()) return this->write(monitor);
    return proceed();
}

TcpState *SslConnected::proceed()
{
    if (_out) {
        watch(readable | writable);
        return this;
    }
    if (_closed) return new SslShutdown(this, std::move(_ssl));
    watch(readable);
    return this;
}

bool SslConnected::retry(State operation, int code)
{
    switch (code) {
    case OpenSSL::errorWantRead:
        // a read that finds no whole record yet has nothing to repeat: what
        // is queued may still be written meanwhile
        _state = operation == State::read && !_closed ? State::none : operation;
        watch(_state == State::none && _out ? readable | writable : readable);
        return true;
    case OpenSSL::errorWantWrite:
        _state = operation;
        watch(readable | writable);
        return true;
    case OpenSSL::errorNone:
        _state = State::none;
        watch(_out ? readable | writable : readable);
        return true;
    default: _state = State::failed; return false;
    }
}

TcpState *SslConnected::repeat(const Monitor &monitor, State operation, int code)
{
    if (!retry(operation, code)) {
        // the text is taken at once: it reads OpenSSL's error queue or errno
        const std::string text = SslErrorPrinter(code).text();
        // after close() the broker ending the connection is no failure
        if (_closed) return new TcpClosed(_parent);
        return fail(monitor, text.c_str());
    }
    if (_closed && _state == State::none) return new SslShutdown(this, std::move(_ssl));
    return this;
}

TcpState *SslConnected::fail(const Monitor &monitor, const char *message)
{
    TcpParent *parent = _parent;
    _state = State::failed;
    // the handler may destroy this state while it reads the text
    const std::string text(message);
    _failure.clear();
    parent->onError(this, text.c_str(), true);
    return monitor.valid() ? new TcpClosed(parent) : nullptr;
}

void SslConnected::send(const char *data, size_t size)
{
    if (_closed || _state == State::failed) return;
    try {
        write(data, size);
    } catch (const std::bad_alloc &) {
        // part of a frame may be on its way: the rest of the stream would be
        // read as garbage, so the connection ends with the next event
        _state = State::failed;
        _failure = TcpInBuffer::outOfMemory;
        watch(readable | writable);
    }
}

void SslConnected::write(const char *data, size_t size)
{
    if (_state != State::none || _out) {
        _out.add(data, size);
        return;
    }
    if (_out.reserved() > 0) {
        _out.add(data, size);
        watch(readable | writable);
        return;
    }
    while (size > 0) {
        // SSL_write takes an int: a longer run goes in pieces
        size_t piece = std::min(size, TcpOutBuffer::maxSslWrite);
        OpenSSL::ERR_clear_error();
        int result = OpenSSL::SSL_write(_ssl, data, static_cast<int>(piece));
        // without the partial-write mode OpenSSL writes all of a piece or none
        if (result > 0) {
            data += piece;
            size -= piece;
            continue;
        }
        int code = OpenSSL::SSL_get_error(_ssl, result);
        // the queue starts with the piece to repeat, so the repeat offers
        // it again with the same length
        _out.add(data, size);
        _out.repeat(piece);
        // a failure is reported by the next event, outside the caller's call
        if (retry(State::write, code)) return;
        _failure = SslErrorPrinter(code).text();
        watch(readable | writable);
        return;
    }
}

void SslConnected::share(const SharedBody &body)
{
    // written from the queue, which holds the method and header frames
    // before it, as the socket takes it
    _out.share(body);
    watch(readable | writable);
}

void SslConnected::close()
{
    if (_closed) return;
    _closed = true;
    if (_state == State::none) watch(readable | writable);
}

}
