/*
 * Runs one non-blocking TCP connection to a nameserver. The constructor starts the connect and
 * waits for writability, and the first notify moves to connected or failed. After that, notify
 * flushes queued output and reads length-prefixed messages into the Socket queue through add.
 * Connectors queued by subscribe get the connection, or the failure, in process, outside the loop
 * callback. Received answers are delivered next, then a lost connection tells its remaining
 * subscriptions. reset hands the connection to its owner through onUnused once nothing uses it,
 * which may destroy it.
 */
#include "dns/tcp.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include "dns/endpoint.h"
#include "dns/query.h"

namespace DNS {

namespace {
constexpr int readable = 1;
constexpr int writable = 2;
constexpr size_t prefixSize = 2;
}

Tcp::Tcp(Loop *loop, const Ip &server, Handler *handler)
    : Socket(handler), _loop(loop), _owner(handler), _server(server)
{
    _fd = socket(server.version() == 6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (_fd < 0) throw std::runtime_error("failed to create socket");
    int one = 1;
    setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_storage address;
    socklen_t length = endpoint(server, address);
    // EINPROGRESS means the connect finishes later, and upgrade then reads its outcome from
    // SO_ERROR.
    if (connect(_fd, reinterpret_cast<sockaddr *>(&address), length) != 0 && errno != EINPROGRESS && errno != EAGAIN) {
        ::close(_fd);
        throw std::runtime_error("failed to connect");
    }
    // Only writability is watched at first, because a non-blocking connect reports completion as
    // writable.
    _watcher = _loop->add(_fd, writable, this);
}

Tcp::~Tcp()
{
    if (_watcher) _loop->remove(_watcher, _fd, this);
    ::close(_fd);
}

int Tcp::error() const
{
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

Connecting *Tcp::subscribe(Connector *connector)
{
    // A failed or lost connection takes no new connectors, so the caller has to make a new
    // connection.
    if (_state == failed || _state == lost) return nullptr;
    _connectors.push_back(connector);
    // an open connection hands the connector over in the next cycle
    if (_state != connecting && _connectors.size() == 1) _handler->onActive(this);
    return this;
}

void Tcp::unsubscribe(Connector *connector)
{
    _connectors.erase(std::remove(_connectors.begin(), _connectors.end(), connector), _connectors.end());
    reset();
}

void Tcp::reset()
{
    // may destroy this: the last thing done
    if (subscribers() == 0 && _connectors.empty()) _owner->onUnused(this);
}

void Tcp::watch()
{
    bool writing = !_output.empty();
    // After fail there is no watcher, and it is re-registered only when the need for writability
    // changes.
    if (!_watcher || writing == _writing) return;
    _writing = writing;
    _watcher = _loop->update(_watcher, _fd, readable | (writing ? writable : 0), this);
}

void Tcp::fail(State state)
{
    if (_watcher) _loop->remove(_watcher, _fd, this);
    _watcher = nullptr;
    _state = state;
    _handler->onActive(this);
}

bool Tcp::flush()
{
    while (!_output.empty()) {
        ssize_t sent = ::send(_fd, _output.data(), _output.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        // A partial send drops only the bytes taken, and on EAGAIN the rest waits for writability.
        _output.erase(0, size_t(sent));
    }
    return true;
}

Inbound *Tcp::send(const Query &query)
{
    if (_state != connected) return nullptr;
    // The length goes first as two big-endian bytes: a 300-byte query gets 0x01 0x2C.
    unsigned char prefix[prefixSize] = {uint8_t(query.size() >> 8), uint8_t(query.size())};
    _output.append(reinterpret_cast<const char *>(prefix), prefixSize);
    _output.append(reinterpret_cast<const char *>(query.data()), query.size());
    if (!flush()) {
        fail(failed);
        return nullptr;
    }
    watch();
    return this;
}

void Tcp::upgrade()
{
    // The pending SO_ERROR of the connect decides between failed and connected.
    if (error() != 0) return fail(failed);
    _state = connected;
    // from now on readable, and writable only while output waits
    _writing = true;
    _watcher = _loop->update(_watcher, _fd, readable, this);
    _writing = false;
    watch();
    // the connectors get the connection in the next cycle, not in this callback
    if (!_connectors.empty()) _handler->onActive(this);
}

void Tcp::receive()
{
    while (_state == connected) {
        ssize_t received;
        // The prefix is read first, then the body at offset _read - 2. For length 300 the message
        // is complete when _read reaches 302.
        if (_read < prefixSize) {
            received = recv(_fd, _prefix + _read, prefixSize - _read, MSG_DONTWAIT);
        } else {
            size_t length = size_t(_prefix[0] << 8 | _prefix[1]);
            // A zero length prefix is treated as a lost connection.
            if (length == 0) return fail(lost);
            _body.resize(length);
            received = recv(_fd, _body.data() + (_read - prefixSize), length + prefixSize - _read, MSG_DONTWAIT);
        }
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (received < 0 && errno == EINTR) continue;
        if (received <= 0) return fail(lost);
        _read += size_t(received);
        if (_read < prefixSize) continue;
        size_t length = size_t(_prefix[0] << 8 | _prefix[1]);
        if (length == 0) return fail(lost);
        if (_read == length + prefixSize) {
            _read = 0;
            add(_server, _body);
            _body = std::string();
        }
    }
}

void Tcp::notify()
{
    // The first readiness after the constructor means the connect has finished.
    if (_state == connecting) return upgrade();
    if (!flush()) return fail(lost);
    watch();
    receive();
}

size_t Tcp::process(size_t max)
{
    // Connector, answer and loss callbacks may destroy this connection, so every step checks the
    // guard before touching members.
    Watcher watcher(this);
    size_t ended = 0;
    while (ended < max && _state != connecting && !_connectors.empty()) {
        Connector *connector = _connectors.front();
        _connectors.pop_front();
        bool done = _state == failed ? connector->onFailure(_server) : connector->onConnected(_server, this);
        if (!watcher.valid()) return ended;
        if (done) ++ended;
    }
    // Answers are delivered only after the queued connectors have been handed the connection.
    if (ended < max) ended += Socket::process(max - ended);
    if (!watcher.valid()) return ended;
    // On a lost connection, each remaining subscription is taken and told through onLost, within
    // the max.
    while (_state == lost && ended < max && subscribers() != 0) {
        auto subscription = take();
        bool done = std::get<2>(subscription)->onLost(std::get<1>(subscription));
        if (!watcher.valid()) return ended;
        if (done) ++ended;
    }
    // may destroy this: the last thing done
    reset();
    return ended;
}

}
