#include "amqp/transport/tcp_connection.h"

#include <algorithm>
#include <limits>
#include <new>

#include "amqp/fields/reduced_buffer.h"
#include "amqp/transport/connection_order.h"
#include "amqp/transport/ssl_verification.h"
#include "amqp/transport/tcp_closed.h"
#include "amqp/transport/tcp_resolver.h"

namespace AMQP {

namespace {

constexpr const char *prematureClose = "connection prematurely closed by client";
constexpr const char *outOfMemory = "out of memory";

// The "connectTimeout" option in seconds; a value beyond an int is taken as
// the nearest one an int holds rather than wrapped.
int connectTimeout(const Address &address)
{
    long long seconds = address.option<long long>("connectTimeout", TcpConnection::defaultConnectTimeout);
    return static_cast<int>(
        std::clamp<long long>(seconds, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}

TcpConnection::TcpConnection(TcpHandler *handler, const Address &address)
    : _handler(handler),
      _state(new TcpResolver(this, address.hostname(), address.port(), address.secure(), connectTimeout(address),
                             ConnectionOrder(address.option("connectionOrder")), SslVerification::of(address))),
      _connection(this, address.login(), address.vhost())
{
    // a state's life has fewer steps than this: retiring never allocates
    _retired.reserve(maxRetired);
    _handler->onAttached(this);
}

TcpConnection::~TcpConnection()
{
    int descriptor = _state->fileno();
    if (descriptor >= 0) onIdle(_state.get(), descriptor, 0);
    // the handler hears of the end of a connection it may still keep things for
    detach();
    _handler = nullptr;
}

bool TcpConnection::handshaking() const
{
    // a connection that failed before it was ready may still hold a socket
    // that the broker never closes
    return !_ready && !_state->closed();
}

void TcpConnection::process(int descriptor, int flags)
{
    // Called from a callback of the frames being handed over (nested): the
    // outer call still holds bytes that come before anything the socket has
    // now, and writes what was sent meanwhile once they are done.
    if (_receiving) return;
    Monitor monitor(this);
    // a nested call leaves the outer one's guard as it found it
    TcpState *outer = _busy;
    try {
        step(monitor, descriptor, flags);
    } catch (const std::bad_alloc &) {
        // Memory ran out in the loop's glue (a watch) or in a callback of
        // the handler, between two frames: no frame is broken, but the
        // state may be half way. The connection ends, reported, rather
        // than the program.
        if (!monitor.valid()) return;
        _busy = outer;
        // a nested call returns at once while frames are handed over, so this
        // one began outside that: the hand-over the want of memory cut is over
        _receiving = false;
        giveUp(monitor);
    }
}

void TcpConnection::step(const Monitor &monitor, int descriptor, int flags)
{
    TcpState *current = _state.get();
    TcpState *outer = _busy;
    _busy = current;
    TcpState *next = current->process(monitor, descriptor, flags);
    if (!monitor.valid()) return;
    _busy = outer;
    if (_state.get() != current) {
        // a callback replaced the state (close(true)): what the old one
        // wanted to become is void
        if (next != current) delete next;
        // an outer call may still run in a retired state: only the
        // outermost lets them go
        if (_busy == nullptr) retire();
        return;
    }
    if (next != nullptr && next != current) install(next);
    // deleting the old state may have reported a loss
    if (monitor.valid()) drained();
}

void TcpConnection::giveUp(const Monitor &monitor)
{
    try {
        end(outOfMemory);
    } catch (const std::bad_alloc &) {
        // a callback of the handler ran out again: the state goes all the same
        TcpState *closed = monitor.valid() && !_state->closed() ? new (std::nothrow) TcpClosed(_state.get()) : nullptr;
        if (closed != nullptr) install(closed);
    }
    // may destroy this: the last thing done
    if (monitor.valid() && _busy == nullptr) retire();
}

void TcpConnection::retire()
{
    Monitor monitor(this);
    while (!_retired.empty()) {
        // taken out first: the state's clean-up may report a loss and so
        // destroy this object
        std::unique_ptr<TcpState> state = std::move(_retired.back());
        _retired.pop_back();
        state.reset();
        if (!monitor.valid()) return;
    }
}

void TcpConnection::flush()
{
    // the state's write path: it writes what waits and watches for the rest
    int descriptor = _state->fileno();
    if (descriptor >= 0) process(descriptor, writable);
}

void TcpConnection::resume()
{
    // the state delivers the waiting frames before it reads the socket
    int descriptor = _state->fileno();
    if (descriptor >= 0 && _connection.interrupted()) process(descriptor, readable);
}

void TcpConnection::drained()
{
    if (!_congested || (_highWater != 0 && queued() > _highWater / 2)) return;
    _congested = false;
    if (_handler != nullptr) _handler->onDrained(this);
}

void TcpConnection::install(TcpState *next)
{
    std::unique_ptr<TcpState> old(_state.release());
    _state.reset(next);
    // nothing more can be written: nothing waits to drain
    if (next->closed()) _congested = false;
    // a state whose process is still running (any, while calls nest) is
    // deleted once the outermost returns
    if (_busy != nullptr) _retired.push_back(std::move(old));
    else old.reset();
}

bool TcpConnection::close(bool immediate)
{
    if (!immediate) return _connection.close();
    drop(prematureClose);
    return true;
}

void TcpConnection::drop(const char *reason)
{
    Monitor monitor(this);
    try {
        end(reason);
    } catch (const std::bad_alloc &) {
        // a callback of the handler or of a channel ran out of memory: the
        // connection ends all the same, never the program (a timer of the
        // loop calls this, with no one above to catch)
        if (monitor.valid()) giveUp(monitor);
    }
}

void TcpConnection::end(const char *reason)
{
    Monitor monitor(this);
    bool failed = false;
    try {
        failed = _connection.fail(reason);
    } catch (const std::bad_alloc &) {
        // a channel's callback ran out of memory: the connection failed all
        // the same, and the handler hears why it ended
        if (!monitor.valid()) return;
        failed = true;
    }
    if (failed && _handler != nullptr) _handler->onError(this, reason);
    if (!monitor.valid()) return;
    onLost(_state.get());
    if (!monitor.valid()) return;
    if (!_state->closed()) install(new TcpClosed(_state.get()));
}

bool TcpConnection::detach()
{
    if (_detached || _handler == nullptr) return true;
    _detached = true;
    Monitor monitor(this);
    // reported from a destructor too: nothing may leave it
    try {
        _handler->onDetached(this);
    } catch (const std::bad_alloc &) {}
    return monitor.valid();
}

void TcpConnection::onProperties(Connection *, const Table &server, Table &client)
{
    if (_handler != nullptr) _handler->onProperties(this, server, client);
}

uint16_t TcpConnection::onNegotiate(Connection *, uint16_t interval)
{
    _state->maxframe(_connection.maxFrame());
    return _handler != nullptr ? _handler->onNegotiate(this, interval) : interval;
}

void TcpConnection::onData(Connection *, const char *buffer, size_t size)
{
    _state->send(buffer, size);
    // no callback here: this runs inside the sender's call, mid-frame
    if (_highWater != 0 && _state->queued() > _highWater) _congested = true;
}

void TcpConnection::onShared(Connection *, const SharedBody &body)
{
    _state->share(body);
    if (_highWater != 0 && _state->queued() > _highWater) _congested = true;
}

void TcpConnection::onHeartbeat(Connection *)
{
    if (_handler != nullptr) _handler->onHeartbeat(this);
}

void TcpConnection::onError(Connection *, const char *message)
{
    Monitor monitor(this);
    if (_handler != nullptr) _handler->onError(this, message);
    if (monitor.valid()) _state->close();
}

void TcpConnection::onReady(Connection *)
{
    _ready = true;
    if (_handler != nullptr) _handler->onReady(this);
}

void TcpConnection::onClosed(Connection *)
{
    _state->close();
    if (_handler != nullptr) _handler->onClosed(this);
}

bool TcpConnection::onPending(TcpState *) { return _handler != nullptr && _handler->schedule(this); }

void TcpConnection::onConnected(TcpState *)
{
    if (_handler != nullptr) _handler->onConnected(this);
}

bool TcpConnection::onSecuring(TcpState *, SSL *ssl) { return _handler != nullptr && _handler->onSecuring(this, ssl); }

bool TcpConnection::onSecured(TcpState *, const SSL *ssl)
{
    return _handler != nullptr && _handler->onSecured(this, ssl);
}

uint64_t TcpConnection::onReceived(TcpState *, const Buffer &buffer)
{
    Monitor monitor(this);
    bool outer = _receiving;
    _receiving = true;
    size_t consumed = 0;
    do {
        auto deadline = ConnectionImpl::Clock::now() + parseBudget;
        consumed += _connection.parse(ReducedBuffer(buffer, consumed), deadline);
        if (!monitor.valid()) return consumed;
        // a handler that resumes later gets the rest then; else it is done now
    } while (_connection.interrupted() && (_handler == nullptr || _detached || !_handler->resume(this)));
    _receiving = outer;
    return consumed;
}

void TcpConnection::onIdle(TcpState *, int descriptor, int flags)
{
    // once detached, only requests to stop watching still reach the handler
    if (_handler == nullptr || (_detached && flags != 0)) return;
    if (flags != 0) return _handler->monitor(this, descriptor, flags);
    // a stop comes from a state's clean-up too, in a destructor: nothing may leave it
    try {
        _handler->monitor(this, descriptor, flags);
    } catch (const std::bad_alloc &) {}
}

void TcpConnection::onError(TcpState *, const char *message, bool connected)
{
    if (_handler == nullptr) return;
    Monitor monitor(this);
    if (_connection.fail(message) && monitor.valid()) _handler->onError(this, message);
    if (!monitor.valid() || connected) return;
    detach();
}

void TcpConnection::onLost(TcpState *)
{
    if (_handler == nullptr) return;
    // reported from a state's clean-up too, in a destructor: a handler that
    // runs out of memory here has heard of the loss all the same
    if (!_lost) {
        _lost = true;
        Monitor monitor(this);
        try {
            _handler->onLost(this);
        } catch (const std::bad_alloc &) {}
        if (!monitor.valid()) return;
    }
    detach();
}

}
