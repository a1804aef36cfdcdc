#include "network/tcp_active_watcher.h"

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

#include "network/tcp_connect_watcher.h"
#include "network/tcp_socket.h"

namespace Zorvane::Network {

namespace {

/** what one read takes at most; more stays readable for the next turn of the loop */
constexpr size_t readChunk = 16384;

/** vectors per writev */
constexpr size_t writeVectors = 10;
/** the most one writable event writes; the rest waits for the next */
constexpr size_t writePerEvent = 1024 * 1024;

/** a peer that went away must not raise SIGPIPE in the process */
ssize_t sendvector(int fd, const iovec *iov, size_t count)
{
    msghdr message{};
    message.msg_iov = const_cast<iovec *>(iov);
    message.msg_iovlen = count;
    return sendmsg(fd, &message, MSG_NOSIGNAL);
}

}

TcpActiveWatcher::TcpActiveWatcher(Event::Loop *loop, TcpSocket *socket, TcpConnectWatcher *connecting)
    : TcpWatcher(socket), _loop(loop), _io(this, socket->fd(), EV_READ)
{
    if (connecting) _output.swap(connecting->output());
    if (!_output.empty()) _io.events(EV_READ | EV_WRITE);
    if (_loop) _io.start(_loop->loop());
}

void TcpActiveWatcher::watch(bool writable)
{
    int events = (_ended ? 0 : EV_READ) | (writable ? EV_WRITE : 0);
    if (_io.events() != events) _io.events(events);
}

void TcpActiveWatcher::onReadable(int fd)
{
    // one read into the stack, then a copy of what came: asking the kernel
    // first how much waits would cost a second system call for every read
    char chunk[readChunk];
    ssize_t result = read(fd, chunk, sizeof chunk);
    if (result > 0) {
        _input.append(chunk, static_cast<size_t>(result));
        return _socket->reportData(&_input);
    }
    if (result == 0) {
        // the peer ended the stream: a half-close, when the owner takes it for one, also while a close
        // still sends what it owes (an answer that ends with the stream must reach its end, not stop short
        // with an end of stream that looks like it)
        if (_halfOpen && (!_closing || !_output.empty())) return end();
        if (!_closing || !_output.empty()) return _socket->reportLost();
        return _socket->reportClosed();
    }
    if (errno == EINTR || errno == EAGAIN) return;
    if (_closing) return _socket->reportClosed();
    _socket->reportLost();
}

void TcpActiveWatcher::onWritable(int fd)
{
    if (_broken) return _socket->reportLost();
    // a peer that takes a large body as fast as it comes gets it over several
    // turns of the loop: one event writes a bounded share
    size_t written = 0;
    while (!_output.empty()) {
        if (written >= writePerEvent) return;
        iovec iov[writeVectors];
        size_t count = _output.copyto(iov, writeVectors, 0, writePerEvent - written);
        ssize_t result = sendvector(fd, iov, count);
        if (result > 0) {
            _output.shrink(static_cast<size_t>(result));
            written += static_cast<size_t>(result);
            continue;
        }
        if (result < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // the read side will find the broken connection, unless it ended already
        if (_ended) return _socket->reportLost();
        return watch(false);
    }
    watch(false);
    if (!_closing) return _socket->reportWritable();
    shut(fd);
    // after the peer's end of stream nothing more is read: the close ends here
    if (_ended) _socket->reportClosed();
}

void TcpActiveWatcher::end()
{
    _ended = true;
    // the end of stream stays readable: watching it would wake the loop for ever
    watch(watchingWritable());
    _socket->reportEnded();
}

void TcpActiveWatcher::failed()
{
    if (!_ended) return;
    _broken = true;
    watch(true);
}

void TcpActiveWatcher::halfOpen(bool allow)
{
    _halfOpen = allow;
    if (allow || !_ended) return;
    // the end of stream is read again, and reported as the peer's going
    _ended = false;
    watch(watchingWritable());
}

bool TcpActiveWatcher::detach()
{
    _loop = nullptr;
    _io.stop();
    return true;
}

bool TcpActiveWatcher::attach(Event::Loop *loop)
{
    if (_io.running()) _io.stop();
    _loop = loop;
    if (_loop) _io.start(_loop->loop());
    return true;
}

bool TcpActiveWatcher::close()
{
    if (_closing) return true;
    _closing = true;
    // after the peer's end of stream the close is reported from the loop, once the output is out
    if (_ended) watch(true);
    else if (_output.empty()) shut(_socket->fd());
    return true;
}

bool TcpActiveWatcher::lingeringClose()
{
    if (_closing) return true;
    _lingering = true;
    return close();
}

void TcpActiveWatcher::shut(int fd)
{
    // a peer still sending would get a reset for its unread input, which
    // may take the last output with it before the peer has read it
    shutdown(fd, _lingering ? SHUT_WR : SHUT_RDWR);
}

bool TcpActiveWatcher::tlsStartable() { return !_closing && _output.empty(); }

size_t TcpActiveWatcher::write(const char *data, size_t size, bool buffer)
{
    if (_closing) return 0;
    if (!_output.empty()) return buffer ? _output.append(data, size) : 0;
    ssize_t result = ::send(_socket->fd(), data, size, MSG_NOSIGNAL);
    if (result >= 0 && static_cast<size_t>(result) == size) return size;
    if (result < 0 && errno != EINTR && errno != EAGAIN) {
        failed();
        return 0;
    }
    size_t written = result > 0 ? static_cast<size_t>(result) : 0;
    return buffer ? written + this->buffer(data + written, size - written) : written;
}

size_t TcpActiveWatcher::write(const iovec *iov, size_t count, bool buffer)
{
    if (_closing) return 0;
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) total += iov[i].iov_len;
    if (!_output.empty()) return buffer ? _output.append(iov, count, 0) : 0;
    ssize_t result = sendvector(_socket->fd(), iov, count);
    if (result >= 0 && static_cast<size_t>(result) == total) return total;
    if (result < 0 && errno != EINTR && errno != EAGAIN) {
        failed();
        return 0;
    }
    size_t written = result > 0 ? static_cast<size_t>(result) : 0;
    return buffer ? written + this->buffer(iov, count, written) : written;
}

size_t TcpActiveWatcher::buffer(const char *data, size_t size)
{
    if (size == 0 || _closing) return 0;
    _output.append(data, size);
    watch(true);
    return size;
}

size_t TcpActiveWatcher::buffer(const iovec *iov, size_t count, size_t skip)
{
    if (_closing) return 0;
    size_t appended = _output.append(iov, count, skip);
    if (appended == 0) return 0;
    watch(true);
    return appended;
}

bool TcpActiveWatcher::wait()
{
    if (_closing) return false;
    watch(true);
    return true;
}

void TcpActiveWatcher::report()
{
    if (!_input.empty()) _socket->reportData(&_input);
}

bool TcpActiveWatcher::unread(bool withInput) const
{
    if (withInput && !_input.empty()) return true;
    // what the last read left in the kernel
    char byte;
    return ::recv(_socket->fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

bool TcpActiveWatcher::flush()
{
    while (!_output.empty()) {
        iovec iov[writeVectors];
        size_t count = _output.copyto(iov, writeVectors, 0, 0);
        ssize_t result = sendvector(_socket->fd(), iov, count);
        if (result > 0) {
            _output.shrink(static_cast<size_t>(result));
            continue;
        }
        if (result < 0 && errno == EINTR) continue;
        return false;
    }
    return true;
}

void TcpActiveWatcher::discard()
{
    _output.shrink(_output.size());
    // after the peer's end of stream the close waits for the writable event that reports it
    if (!watchingWritable() || (_closing && _ended)) return;
    watch(false);
    // a close that waited for the output goes on now
    if (_closing) shut(_socket->fd());
}

}
