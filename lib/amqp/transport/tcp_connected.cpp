#include "amqp/transport/tcp_connected.h"

#include <cerrno>
#include <new>
#include <utility>

#include <sys/socket.h>

#include "amqp/channel/monitor.h"
#include "amqp/transport/tcp_closed.h"
#include "amqp/transport/tcp_handler.h"
#include "amqp/transport/tcp_parent.h"

namespace AMQP {

namespace {

constexpr const char *lostText = "connection lost";

}

TcpConnected::TcpConnected(TcpExtState *previous, TcpOutBuffer &&buffer)
    : TcpExtState(previous), _out(std::move(buffer))
{
    if (_out) _out.sendto(_socket);
    watch();
}

TcpConnected::~TcpConnected()
{
    // bytes gathered for a flush that will not come (the loop stopped first)
    // still get their one try, as a direct send would have had
    if (_out && _socket >= 0) _out.sendto(_socket);
}

void TcpConnected::watch()
{
    int flags = _out ? readable | writable : readable;
    if (flags == _watching) return;
    _watching = flags;
    _parent->onIdle(this, _socket, flags);
}

void TcpConnected::send(const char *data, size_t size)
{
    if (_closed || _failure != nullptr) return;
    try {
        // while received frames are processed, what they make the connection
        // send is gathered and written at once afterwards; so is what is
        // sent outside them, until the handler's flush at the end of the
        // loop's turn, and what belongs to a reservation
        if (_out || _corked || _parent->onPending(this)) {
            _out.add(data, size);
            return;
        }
        if (_out.reserved() > 0) {
            // a reservation's pieces are gathered; the last sends them as
            // a direct send would have
            _out.add(data, size);
            if (_out.reserved() == 0) _out.sendto(_socket);
            watch();
            return;
        }
        ssize_t sent = ::send(_socket, data, size, MSG_NOSIGNAL);
        size_t done = sent > 0 ? static_cast<size_t>(sent) : 0;
        if (done == size) return;
        _out.add(data + done, size - done);
        watch();
    } catch (const std::bad_alloc &) {
        abandon();
    }
}

void TcpConnected::share(const SharedBody &body)
{
    // written as the socket drains, a bounded share per writable event
    _out.share(body);
    watch();
}

void TcpConnected::abandon()
{
    // part of a frame may be written already: the rest of the stream would
    // be read as garbage. The connection ends instead, reported by the next
    // event, which the shut-down socket brings at once.
    _failure = TcpInBuffer::outOfMemory;
    ::shutdown(_socket, SHUT_RDWR);
    watch();
}

void TcpConnected::close()
{
    if (_closed) return;
    _closed = true;
    if (_out) return;
    shutdown();
}

void TcpConnected::shutdown()
{
    ::shutdown(_socket, SHUT_WR);
    watch();
}

TcpState *TcpConnected::flush(const Monitor &monitor)
{
    TcpParent *parent = _parent;
    if (_out) {
        ssize_t result = _out.sendto(_socket);
        if (result < 0 && gone(result)) return finish(monitor, parent);
    }
    if (_closed && !_out) shutdown();
    else watch();
    return this;
}

bool TcpConnected::gone(ssize_t result)
{
    if (result > 0) return false;
    if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
    if (_closed) return true;
    const char *text = _failure != nullptr              ? _failure
                       : result < 0 && errno == ENOBUFS ? TcpInBuffer::tooLarge
                       : result < 0 && errno == ENOMEM  ? TcpInBuffer::outOfMemory
                                                        : lostText;
    _parent->onError(this, text, true);
    return true;
}

TcpState *TcpConnected::finish(const Monitor &monitor, TcpParent *parent)
{
    return monitor.valid() ? new TcpClosed(parent) : nullptr;
}

TcpState *TcpConnected::process(const Monitor &monitor, int descriptor, int flags)
{
    if (descriptor != _socket) return this;
    if (flags & writable) {
        TcpState *next = flush(monitor);
        if (next != this) return next;
    }
    // the socket is read whatever is still to be written: a peer that drains
    // a large publication slowly must not find us deaf to what it sends
    // meanwhile, or it gives the connection up when its own writes stall
    if (!(flags & readable)) return this;
    _corked = true;
    TcpState *next = receive(monitor);
    // a destroyed or replaced state has nothing left to write
    if (next != this) return next;
    _corked = false;
    return flush(monitor);
}

TcpState *TcpConnected::receive(const Monitor &monitor)
{
    TcpParent *parent = _parent;
    if (parent->interrupted()) {
        // frames left waiting go first, the socket is read after them; what
        // the loop sent meanwhile (a heartbeat) leaves before they take time
        ssize_t result = _out ? _out.sendto(_socket) : 0;
        if (result < 0 && gone(result)) return finish(monitor, parent);
    } else {
        ssize_t result = _in.receivefrom(_socket, parent->expected());
        if (gone(result)) return finish(monitor, parent);
        if (result < 0) return this;
    }
    if (!deliver(monitor, _in, _pending)) return nullptr;
    // a frame announced beyond the bound is refused now: its remaining
    // bytes may never make the socket readable again
    if (parent->expected() > TcpInBuffer::maxCapacity && !_closed) {
        parent->onError(this, TcpInBuffer::tooLarge, true);
        return finish(monitor, parent);
    }
    return this;
}

}
