#include "browse/connection/connection.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <arpa/inet.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include "browse/client/handler.h"
#include "browse/connection/chunksize.h"
#include "browse/connection/excerpt.h"
#include "browse/connection/fixed_headers.h"
#include "browse/connection/head_reader.h"
#include "browse/connection/header.h"
#include "browse/connection/proxy.h"
#include "browse/connection/request_syntax.h"
#include "network/buffer.h"
#include "network/proxy_header.h"
#include "resolver/names/hostname.h"

namespace Zorvane::Browse {

namespace {

// a request head of ordinary size is assembled without growing the buffer
constexpr size_t outputSize = 2048;

constexpr char lineEnd[] = "\r\n";
constexpr size_t lineEndLength = sizeof lineEnd - 1;

// a chunk-size line with its extension; a peer may not make us buffer more
constexpr size_t maximumSizeLine = 4096;

// trailer lines are skipped, but no more of them than a head may hold
constexpr size_t maximumTrailer = Header::maximumSize;

constexpr char hostPrefix[] = "host:";
constexpr size_t hostPrefixLength = sizeof hostPrefix - 1;

constexpr uint16_t httpPort = 80;
constexpr uint16_t httpsPort = 443;

// a close waits this long at most for the output to go and the peer to end the stream
constexpr double lingerLimit = 2.;

// below the descriptor's priority 0: when the response has come and the deadline falls due in
// the same loop pass (a pass that a long step held up), the response is read first
constexpr int timerPriority = -1;

constexpr unsigned firstInterim = 100;
constexpr unsigned firstFinal = 200;
constexpr unsigned switchingProtocols = 101;

/**
 *  A head that announces the final one (100 Continue, 102 Processing, 103
 *  Early Hints). A 101 is no such head: it ends HTTP on the connection, and
 *  a server may send it only to a request that asked for an upgrade.
 */
bool interim(unsigned code) { return code >= firstInterim && code < firstFinal && code != switchingProtocols; }

/** the start of the input made fit for an error text */
std::string excerpt(const Network::Buffer *buffer)
{
    char data[Excerpt::defaultLimit + 1];
    size_t size = buffer->copyto(data, 0, sizeof data);
    return Excerpt(data, size).str();
}

/** the length of a complete head without the line ends of its last line and of the empty line */
size_t withoutEnd(const char *text, size_t size)
{
    // where the final line feed and empty line begin: "\n\r\n" or "\n\n"
    const size_t end = size - (text[size - 2] == '\r' ? 3 : 2);
    return end > 0 && text[end - 1] == '\r' ? end - 1 : end;
}

/** the text of an address */
std::string text(const DNS::Ip &ip)
{
    char buffer[INET6_ADDRSTRLEN] = "";
    inet_ntop(ip.version() == 6 ? AF_INET6 : AF_INET, ip.data(), buffer, sizeof buffer);
    return buffer;
}

/** the family of local fits the remote's; the unspecified address of the other family means any */
bool unspecified(const DNS::Ip &ip)
{
    return std::all_of(ip.data(), ip.data() + ip.size(), [](uint8_t byte) { return byte == 0; });
}

}

Connection::Connection(Event::Loop *loop, const Dns::Hostname &host, const FixedHeaders &headers, const DNS::Ip &local,
                       const DNS::Ip &remote, uint16_t port, double timelimit, const Proxy *proxy,
                       Browse::Handler *handler)
    : _loop(loop), _socket(loop, this), _timer(this, timelimit), _host(host), _headers(headers), _remote(remote),
      _port(port), _handler(handler)
{
    _output.reserve(outputSize);
    _timer.priority(timerPriority);
    // the connect's own time limit, started below, runs from the fresh time too
    _deadline = loop->freshTime() + timelimit;
    _timer.start(loop->loop());

    const DNS::Ip &target = proxy ? proxy->address : remote;
    uint16_t targetPort = proxy ? proxy->port : port;
    if (proxy)
        _handshake =
            std::make_unique<ProxyHandshake>(remote, port, *proxy, static_cast<ProxyHandshake::Handler *>(this));

    // a local "any" address of the other family must not keep us from the target
    bool any = local.version() == 0 || (local.version() != target.version() && unspecified(local));
    bool started =
        any ? _socket.connect(target, targetPort, timelimit) : _socket.connect(local, target, targetPort, timelimit);
    if (!started) throw std::runtime_error("failed to connect");
    // a request is written whole (head, then body): Nagle would only hold its last piece back for an ack
    _socket.setNodelay(true);
}

Connection::~Connection()
{
    // hands the socket back before the socket goes
    _handshake.reset();
}

Browse::Handler *Connection::detach()
{
    Browse::Handler *handler = _handler;
    _handler = nullptr;
    return handler;
}

double Connection::remaining() const
{
    if (_deadline == 0.) return 0.;
    return std::max(0., _deadline - _loop->freshTime());
}

void Connection::finish(void (Browse::Handler::*report)(Connection *))
{
    Browse::Handler *handler = detach();
    Event::Monitor self(this);
    if (handler) (handler->*report)(this);
    if (self.valid()) delete this;
}

void Connection::finishFailed(const char *text)
{
    Browse::Handler *handler = detach();
    Event::Monitor self(this);
    if (handler) handler->onFailed(text);
    if (self.valid()) delete this;
}

void Connection::fail(const char *text)
{
    Browse::Handler *handler = detach();
    close();
    if (handler) handler->onFailed(text);
}

void Connection::error(const std::string &text, Network::Buffer *buffer)
{
    Browse::Handler *handler = detach();
    // the rest of a request that the server cannot be understood about is of no use
    _socket.discard();
    close();
    if (buffer) buffer->shrink(buffer->size());
    if (handler) handler->onError(this, text.c_str());
}

// ---- socket reports ----

void Connection::onFailure(Network::TcpSocket *socket)
{
    (void)socket;
    finishFailed("Connect failure");
}

void Connection::onTimeout(Network::TcpSocket *socket)
{
    (void)socket;
    finishFailed("Connect timeout");
}

void Connection::onConnected(Network::TcpSocket *socket)
{
    (void)socket;
    Event::Monitor self(this);
    if (_handler) _handler->onConnected(this);
    if (!self.valid() || _state == State::closed) return;
    if (!_handshake) return proceed();
    if (_handshake->execute(&_socket)) return;
    _handshake.reset();
    fail("failed to execute proxy handshake");
}

void Connection::onClosed(Network::TcpSocket *socket)
{
    (void)socket;
    finish(&Browse::Handler::onClosed);
}

void Connection::onLost(Network::TcpSocket *socket)
{
    (void)socket;
    if (_state == State::closed) return finish(&Browse::Handler::onClosed);
    if (securing()) return finishFailed("Failed during ssl handshake");
    if (_state != State::close) return finish(&Browse::Handler::onLost);
    // the end of the connection is the end of this body
    _state = State::closed;
    finish(&Browse::Handler::onCompleted);
}

void Connection::proceed()
{
    if (_handler) _handler->onAvailable(this);
}

// ---- proxy ----

void Connection::onCompleted(const ProxyHandshake *handshake)
{
    (void)handshake;
    _handshake.reset();
    if (_state == State::closed) return;
    proceed();
}

void Connection::onFailed(const ProxyHandshake *handshake, const char *text)
{
    (void)handshake;
    _handshake.reset();
    // closed by us meanwhile: the handler hears onClosed instead
    if (_state == State::closed) return;
    fail(text);
}

// ---- the timer ----

bool Connection::grace(double now)
{
    // a loop held past the deadline may have kept the server's answer waiting in the socket: once
    // per deadline, what waits is read before the request is judged, for as long again as the
    // loop came late; a server that merely trickles gets no more than the lateness of one pass
    if (_graced || _deadline == 0. || !_socket.unread()) return false;
    _graced = true;
    const double late = now - _deadline;
    _deadline = now + late;
    _timer.delay(late);
    _timer.start(_loop->loop());
    return true;
}

void Connection::onExpired()
{
    if (_refusal != nullptr) {
        const char *text = _refusal;
        _refusal = nullptr;
        return error(text, nullptr);
    }
    double now = _loop->freshTime();
    if (_deadline != 0. && now < _deadline) {
        // the deadline moved after the timer was set
        _timer.delay(_deadline - now);
        _timer.start(_loop->loop());
        return;
    }
    if (_state != State::closed) {
        if (grace(now)) return;
        return finish(&Browse::Handler::onExpired);
    }
    // the close lingered too long: a peer that neither reads nor ends the stream is cut off
    _socket.cut();
    finish(&Browse::Handler::onClosed);
}

// ---- reading ----

void Connection::onData(Network::TcpSocket *socket, Network::Buffer *buffer)
{
    (void)socket;
    Event::Monitor self(this), input(buffer);
    while (self.valid() && input.valid() && !buffer->empty()) {
        bool progress = true;
        switch (_state) {
        case State::head: progress = _body ? readHead(buffer) : unsolicited(buffer); break;
        case State::size: progress = readSize(buffer); break;
        case State::chunk: progress = readChunk(buffer); break;
        case State::delimiter: progress = readDelimiter(buffer); break;
        case State::trailer: progress = readTrailer(buffer); break;
        case State::length:
        case State::close: progress = readBody(buffer); break;
        case State::done:
        case State::closed: buffer->shrink(buffer->size()); break;
        }
        if (!progress) return;
    }
}

bool Connection::readHead(Network::Buffer *buffer)
{
    // a head with bare line feeds is found too, so that it fails at once rather than at the deadline
    HeadReader::Result result = _reader.scan(*buffer);
    if (result == HeadReader::Result::tooLarge) {
        _reader.reset();
        error("response head too large", buffer);
        return true;
    }
    if (result == HeadReader::Result::more) return false;
    size_t size = _reader.size();
    _reader.reset();
    // parsed in place: names and values are terminated inside the input
    const char *text = buffer->buffer(0, size);
    // measured before parsing writes into the head
    const size_t lines = withoutEnd(text, size);
    Event::Monitor self(this), input(buffer);
    {
        std::optional<Header> header;
        try {
            header.emplace(text, size, secure(true), false);
        } catch (const std::runtime_error &failure) {
            return malformed(failure.what(), text, lines, buffer);
        }
        if (interim(header->code())) return skipInterim(text, size, lines, buffer);
        endInterims();
        // the framing is known during onHeader, so that the handler can ask usable() and reusable()
        if (!frame(*header)) {
            error(std::string("header parse failure: ") + header->lengthError(), buffer);
            return true;
        }
        if (_handler) _handler->onHeader(this, *header);
    }
    if (!self.valid()) return true;
    if (input.valid()) buffer->shrink(size);
    if (_state == State::length && _expected == 0) complete();
    return true;
}

bool Connection::malformed(const char *reason, const char *text, size_t lines, Network::Buffer *buffer)
{
    // lines parsed so far end at their names
    error(std::string("header parse failure: ") + reason + " (" + Excerpt(text, strnlen(text, lines)).str() + ")",
          buffer);
    return true;
}

bool Connection::skipInterim(const char *text, size_t size, size_t lines, Network::Buffer *buffer)
{
    // no handler needs an interim head: each one is skipped, but a peer that sends them without
    // end is cut off after a few, and their bytes count toward the one bound of the final head
    if (++_interims > maximumInterims) return malformed("too many interim responses", text, lines, buffer);
    _interimBytes += size;
    _reader.limit(HeadReader::maximum - _interimBytes);
    buffer->shrink(size);
    return true;
}

void Connection::endInterims()
{
    _interims = 0;
    _interimBytes = 0;
    _reader.limit(HeadReader::maximum);
}

bool Connection::frame(const Header &header)
{
    // after a 101 the peer speaks another protocol, which this client does not: the response ends
    // at its head, and the connection with it
    _reusable = header.reusable(_head) && header.code() != switchingProtocols;
    switch (header.framing(_head)) {
    case Framing::none:
        _state = State::length;
        _expected = 0;
        return true;
    case Framing::chunked:
        _state = State::size;
        _trailer = 0;
        return true;
    case Framing::length:
        _state = State::length;
        _expected = header.contentLength();
        return true;
    case Framing::close: _state = State::close; return true;
    case Framing::invalid: return false;
    }
    return false;
}

bool Connection::unsolicited(Network::Buffer *buffer)
{
    // no request is waiting for these bytes: kept, they would answer the next one
    error("unexpected data from server: " + excerpt(buffer), buffer);
    return true;
}

bool Connection::readSize(Network::Buffer *buffer)
{
    size_t end = buffer->find(lineEnd, 0, lineEndLength);
    if ((end == Network::Buffer::npos ? buffer->size() : end) > maximumSizeLine) {
        error("chunk size line too long", buffer);
        return true;
    }
    if (end == Network::Buffer::npos) return false;
    const char *line = end > 0 ? buffer->buffer(0, end) : "";
    try {
        _expected = Chunksize(line, end).value();
    } catch (const std::runtime_error &failure) {
        error(std::string(failure.what()) + ": " + Excerpt(line, end).str(), buffer);
        return true;
    }
    buffer->shrink(end + lineEndLength);
    _state = _expected > 0 ? State::chunk : State::trailer;
    return true;
}

bool Connection::readChunk(Network::Buffer *buffer) { return readBody(buffer); }

bool Connection::readDelimiter(Network::Buffer *buffer)
{
    if (buffer->size() < lineEndLength) return false;
    char delimiter[lineEndLength];
    buffer->copyto(delimiter, 0, lineEndLength);
    if (memcmp(delimiter, lineEnd, lineEndLength) != 0) {
        error("unexpected chunk delimiter: " + excerpt(buffer), buffer);
        return true;
    }
    buffer->shrink(lineEndLength);
    _state = State::size;
    return true;
}

bool Connection::readTrailer(Network::Buffer *buffer)
{
    size_t end = buffer->find(lineEnd, 0, lineEndLength);
    if (_trailer + (end == Network::Buffer::npos ? buffer->size() : end) > maximumTrailer) {
        error("response trailer too large", buffer);
        return true;
    }
    if (end == Network::Buffer::npos) return false;
    buffer->shrink(end + lineEndLength);
    if (end == 0) complete();
    else _trailer += end + lineEndLength;
    return true;
}

bool Connection::readBody(Network::Buffer *buffer)
{
    // one contiguous piece, handed over without a copy
    bool limited = _state != State::close;
    iovec piece{};
    size_t wanted = limited ? size_t(std::min<uint64_t>(_expected, buffer->size())) : buffer->size();
    if (buffer->copyto(&piece, 1, 0, wanted) == 0) return false;
    if (limited) _expected -= piece.iov_len;

    Event::Monitor self(this), input(buffer);
    if (_handler) _handler->onReceived(this, static_cast<const char *>(piece.iov_base), piece.iov_len);
    if (!self.valid()) return true;
    if (input.valid()) buffer->shrink(piece.iov_len);
    if (!limited || _expected > 0) return true;
    if (_state == State::chunk) _state = State::delimiter;
    else if (_state == State::length) complete();
    return true;
}

void Connection::complete()
{
    // bytes after the end of the response answer no request: the server and we disagree on the
    // framing, so whatever it sends next on this connection cannot be trusted to answer the next one
    if (_reusable && _socket.unread()) _reusable = false;
    // the server answered before it had the whole body: what it makes of the rest is unknown
    if (_shared.size > 0) _reusable = false;
    // what the handler sees during onCompleted: reusable or not
    bool reusable = _reusable;
    _state = reusable ? State::head : State::done;
    // a response that ends the connection ends the request too: what is left of it is not sent
    if (!reusable) {
        _socket.discard();
        _shared = SharedBody{};
    }
    _head = false;
    _body = false;
    Event::Monitor self(this);
    if (_handler) _handler->onCompleted(this);
    if (!self.valid() || _state == State::closed) return;
    if (!reusable || _handler == nullptr) return close();
    _handler->onAvailable(this);
}

// ---- writing ----

bool Connection::refuse(const char *text)
{
    _refusal = text;
    _output.clear();
    _writing = false;
    _body = false;
    // reported from the loop, so that the caller's next call finds the connection as it was
    _timer.stop();
    _timer.delay(0.);
    _timer.start(_loop->loop());
    return false;
}

bool Connection::request(const char *method, const char *path, size_t length)
{
    if (_refusal != nullptr || _state == State::closed || _state == State::done) return false;
    // an unfinished head never reached the server: it is dropped
    _output.clear();
    _writing = true;
    _body = false;
    _hostFlag = _headers.host();
    _head = strcmp(method, "HEAD") == 0;
    size_t methodLength = strlen(method);
    if (!RequestSyntax::token(method, methodLength)) return refuse("invalid request method");
    if (!RequestSyntax::target(path, length)) return refuse("invalid request target");
    _output.append(method, methodLength);
    _output.append(length > 0 && path[0] == '/' ? " " : " /");
    RequestSyntax::appendTarget(_output, path, length);
    _output.append(" HTTP/1.1\r\n");
    _output.append(_headers.text());
    return true;
}

bool Connection::header(const char *line, size_t length)
{
    if (!_writing) return false;
    if (const char *reason = RequestSyntax::line(line, length)) return refuse(reason);
    _output.append(line, length);
    _output.append(lineEnd, lineEndLength);
    if (!_hostFlag && length > hostPrefixLength - 1 && strncasecmp(line, hostPrefix, hostPrefixLength) == 0)
        _hostFlag = true;
    return true;
}

bool Connection::header(const char *name, size_t namelength, const char *value, size_t valuelength)
{
    if (!_writing) return false;
    if (!RequestSyntax::token(name, namelength)) return refuse("invalid header name");
    if (!RequestSyntax::value(value, valuelength)) return refuse("invalid header value");
    _output.append(name, namelength);
    _output.append(": ");
    _output.append(value, valuelength);
    _output.append(lineEnd, lineEndLength);
    if (!_hostFlag && namelength == hostPrefixLength - 1 && strncasecmp(name, hostPrefix, namelength) == 0)
        _hostFlag = true;
    return true;
}

void Connection::hostLine()
{
    // the ASCII form: the server cannot be expected to know IDNA
    std::string value = _host.ascii() != nullptr && *_host.ascii() != '\0' ? _host.ascii() : text(_remote);
    if (value.find(':') != std::string::npos) value.insert(0, 1, '[').push_back(']');
    if (_port != (https() ? httpsPort : httpPort)) value.append(1, ':').append(std::to_string(_port));
    header("Host", 4, value.data(), value.size());
}

bool Connection::emptyline() { return emptyline(nullptr, 0); }

bool Connection::emptyline(const char *body, size_t size)
{
    if (!_writing) return false;
    if (!_hostFlag) hostLine();
    if (!_writing) return false;
    _output.append(lineEnd, lineEndLength);
    _writing = false;
    _body = true;
    // a small body rides in the head's write: one system call per request
    bool gathered = size <= gatherLimit;
    if (gathered && size > 0) _output.append(body, size);
    flush();
    if (!gathered) _socket.write(body, size, true);
    return true;
}

bool Connection::emptyline(const char *body, size_t size, std::shared_ptr<const void> owner)
{
    // a small body rides in the head's write as a copy would
    if (size <= gatherLimit) return emptyline(body, size);
    if (!emptyline(nullptr, 0)) return false;
    _shared = SharedBody{std::move(owner), body, size};
    pump();
    return true;
}

void Connection::pump()
{
    if (_shared.size == 0) return;
    // one piece per event: a peer that drains as fast as it comes still gets the loop back between pieces
    size_t piece = std::min(_shared.size, pieceSize);
    size_t taken = _state == State::closed ? 0 : _socket.write(_shared.data, piece, true);
    if (taken == 0) {
        // the socket is closing or broke: the read side reports it
        _shared = SharedBody{};
        return;
    }
    _shared.data += taken;
    _shared.size -= taken;
    if (_shared.size == 0) _shared = SharedBody{};
    else if (!_socket.wait()) _shared = SharedBody{};
}

void Connection::onWritable(Network::TcpSocket *socket)
{
    (void)socket;
    pump();
}

bool Connection::write(const char *data, size_t size)
{
    if (!_body || _shared.size > 0 || _refusal != nullptr || _state == State::closed) return false;
    flush();
    _socket.write(data, size, true);
    return true;
}

void Connection::flush()
{
    if (_writing || _output.empty()) return;
    _socket.write(_output.data(), _output.size(), true);
    _output.clear();
}

void Connection::send(const Network::ProxyHeader &header)
{
    flush();
    _socket.write(header.data(), header.size(), true);
}

// ---- control ----

void Connection::close()
{
    if (_state == State::closed) return;
    _state = State::closed;
    _refusal = nullptr;
    _writing = false;
    _body = false;
    _output.clear();
    _shared = SharedBody{};
    _timer.stop();
    if (_socket.close()) {
        // bounded: a peer that stops reading would otherwise keep the descriptor and the slot for good
        _deadline = _loop->freshTime() + lingerLimit;
        _timer.delay(lingerLimit);
        _timer.start(_loop->loop());
        return;
    }
    // a socket without a connection reports nothing: the loop's next pass tells onClosed
    _deadline = 0.;
    _timer.delay(0.);
    _timer.start(_loop->loop());
}

void Connection::expire(double seconds)
{
    if (_state == State::closed) return;
    if (seconds == 0.) {
        _deadline = 0.;
        if (_refusal == nullptr) _timer.stop();
        return;
    }
    _deadline = _loop->freshTime() + seconds;
    _graced = false;
    // the waits of TLS for the peer end by the new deadline too
    _socket.limit(seconds);
    // a timer that fires early re-arms itself for the rest
    if (_timer.running() && _timer.remaining() <= seconds) return;
    _timer.stop();
    _timer.delay(seconds);
    _timer.start(_loop->loop());
}

const Network::PeerAddress &Connection::peer()
{
    if (!_peer) _peer.emplace(&_socket);
    return *_peer;
}

bool Connection::usable() const
{
    if (_refusal != nullptr) return false;
    switch (_state) {
    case State::close:
    case State::done:
    case State::closed: return false;
    default: return true;
    }
}

bool Connection::replace(Browse::Handler *handler)
{
    if (!usable()) return false;
    _handler = handler;
    return true;
}

}
