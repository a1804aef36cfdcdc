#include "httpd/websocket/websocket.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include <sys/uio.h>

#include "event/loop.h"
#include "httpd/http/header.h"
#include "httpd/websocket/endpoint.h"
#include "network/net_address.h"

namespace Zorvane::Httpd {

namespace {

constexpr char invalidData[] = "Websocket received invalid data";
constexpr char invalidText[] = "Websocket received invalid text";
constexpr char tooLarge[] = "Websocket message too large";
constexpr char premature[] = "Websocket is prematurely closed";
constexpr char unanswered[] = "Websocket close was not answered";
constexpr char stalled[] = "Websocket client takes no output";
constexpr char reclaimed[] = "Websocket gave its place to a new client";
constexpr uint8_t finBit = 0x80;
constexpr uint8_t reservedBits = 0x70;
constexpr uint8_t maskBit = 0x80;
constexpr size_t maskSize = 4;

/** the queued output is looked at at most this far apart */
constexpr double stallCheck = 1.;

/** whether the client offered the protocol in its comma-separated list */
bool offered(const char *list, std::string_view protocol)
{
    std::string_view rest(list ? list : "");
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        std::string_view element = rest.substr(0, comma);
        const size_t first = element.find_first_not_of(" \t");
        if (first != std::string_view::npos)
            element = element.substr(first, element.find_last_not_of(" \t") + 1 - first);
        if (element == protocol) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

std::string answer(const WebSocketHost *server, const Header &header, const char *protocol)
{
    std::string text = "HTTP/1.1 101 Changing protocols\r\n";
    text += server->fixedHeaders();
    text += "Upgrade: websocket\r\nConnection: upgrade\r\n";
    if (const char *key = header.get("sec-websocket-key"))
        text += "Sec-WebSocket-Accept: " + WS::Confirmation(key).value() + "\r\n";
    // the endpoint chooses; a name the client did not offer would fail its handshake
    if (protocol && *protocol && offered(header.get("sec-websocket-protocol"), protocol))
        text += std::string("Sec-WebSocket-Protocol: ") + protocol + "\r\n";
    return text + "\r\n";
}

}

namespace {

/** the client's address as the socket tells it; none when it cannot */
DNS::Ip peerOf(const Network::TcpSocket &socket)
{
    try {
        return Network::PeerAddress(&socket).ip();
    } catch (const std::runtime_error &) {
        return DNS::Ip();
    }
}

/** a frame under way is looked at this often */
constexpr double reviewInterval = 1.;

}

WebSocket::WebSocket(WebSocketHost *server, Network::TcpSocket &&socket, const Header &header, Endpoint *endpoint)
    : WebSocket(server, std::move(socket), header, endpoint, peerOf(socket))
{}

WebSocket::WebSocket(WebSocketHost *server, Network::TcpSocket &&socket, const Header &header, Endpoint *endpoint,
                     const DNS::Ip &address)
    : _socket(std::move(socket)), _endpoint(endpoint), _server(server), _limits(server->websocketLimits()),
      _timer(this, 0.), _prompt(this, 0.), _bound(&_socket), _stall(this, 0.), _stallLimit(server->stallTimeout()),
      _activity(now()), _heard(_activity), _spoken(_activity), _review(this, reviewInterval)
{
    _server->seat(_place, address, standing(_activity, false));
    _socket.handler(this);
    arm(_limits.idle);
    const std::string text = answer(server, header, endpoint->protocol(header));
    sent(_socket.write(text.data(), text.size(), true));
    _endpoint->onConnected(this, header);
    // frames sent right behind the request are in the input already; no read may come for them
    _prompt.start(_server->loop()->loop());
}

WebSocket::~WebSocket() { _server->decrement(); }

double WebSocket::now() const { return ev_now(_server->loop()->loop()); }

void WebSocket::spoke(double &when)
{
    when = now();
    rank(false);
}

void WebSocket::rank(bool exact) { _place.update(standing(now(), exact)); }

Standing WebSocket::standing(double now, bool exact) const
{
    const double last = std::max(_heard, _spoken);
    // a close under way waits for nothing but the client's answer or its last bytes
    if (_state != stateOpen) return Standing::waitingSince(last);
    Standing standing;
    double rate = 0;
    const bool owed = exact ? Uptake::outstanding(_socket) > 0 : _socket.queued() > 0 || _uptake.owing();
    if (exact ? slow(now, rate) : _frame.slow(now, _server->rateGrace(), _server->minimumRate())) {
        if (!exact) rate = _frame.rate(now, _server->rateGrace());
        standing.rule = Standing::Rule::slow;
        standing.rate = rate;
    } else if (_server->websocketQuietTimeout() > 0. && !_frame.running() && !owed) {
        // a frame under way, or output its client takes, is judged by its rate; silence from the quiet limit on
        standing.rule = Standing::Rule::waiting;
        standing.since = last + _server->websocketQuietTimeout();
    }
    const bool slowly = standing.rule == Standing::Rule::slow;
    standing.share = _frame.running() ? Standing::Share::reading
                     : owed           ? Standing::Share::answering
                                      : Standing::Share::between;
    // between frames the longest silent goes first; else the slowest
    standing.order = standing.share == Standing::Share::between ? last : slowly ? rate : _server->minimumRate();
    return standing;
}

bool WebSocket::slow(double now, double &rate) const
{
    if (_state != stateOpen) return false;
    const double grace = _server->rateGrace(), minimum = _server->minimumRate();
    if (_frame.slow(now, grace, minimum)) {
        rate = _frame.rate(now, grace);
        return true;
    }
    return Uptake::outstanding(_socket) > 0 && _uptake.slow(_socket, now, grace, minimum, rate);
}

void WebSocket::reclaim(Manner manner)
{
    (void)manner;
    // the client hears why if the kernel takes the close frame at once; nothing waits for it
    const bool open = _state == stateOpen;
    if (open) sendClose(WS::goingAway);
    _socket.discard();
    _socket.disconnect();
    cut(open ? reclaimed : nullptr);
}

void WebSocket::arm(double seconds)
{
    _timer.stop();
    if (seconds <= 0.) return;
    _timer.delay(seconds);
    _timer.start(_server->loop()->loop());
}

void WebSocket::onExpired(Event::TimerWatcher *watcher)
{
    if (watcher == &_stall) return checkStall();
    if (watcher == &_review) {
        rank(true);
        if (_frame.running()) _review.start(_server->loop()->loop());
        return;
    }
    if (watcher != &_prompt) return onExpired();
    if (_state != stateClosed) _socket.report();
}

void WebSocket::onExpired()
{
    if (_state == stateCloseSent) return cut(unanswered);
    // a connection ended for bad input whose client does not take the last bytes
    if (_state == stateClosed) return cut(nullptr);
    // the client's data does not move the timer: it is looked at when the timer runs out
    const double left = _activity + _limits.idle - now();
    if (left > 0.) return arm(left);
    close(WS::goingAway);
}

void WebSocket::cut(const char *message)
{
    const bool told = _state == stateClosed;
    _state = stateClosed;
    // nothing more goes out, and the place is given back now, not when the client reads
    _bound.release();
    _socket.discard();
    _socket.cut();
    if (!told) {
        try {
            if (message) _endpoint->onError(this, message, nullptr, 0);
            _endpoint->onClosed(this);
        } catch (const std::exception &) {}
    }
    delete this;
}

void WebSocket::onData(Network::TcpSocket *socket, Network::Buffer *input)
{
    (void)socket;
    // any byte is activity for the idle limit; only a whole frame is for the quiet one
    _activity = now();
    if (input->size() > _unframed) _frame.add(input->size() - _unframed, _activity, _server->rateGrace());
    while (_state != stateClosed && !input->empty()) {
        // no frame is read while its answers could not leave
        if (_bound.full()) {
            _unframed = input->size();
            return _bound.hold(input->size());
        }
        if (!process(input)) break;
    }
    if (_state == stateClosed) input->shrink(input->size());
    framing(input->size());
}

void WebSocket::framing(size_t held)
{
    _unframed = held;
    if (held == 0) _frame.end();
    else if (!_frame.running()) {
        // a frame begins: its bytes so far are its first
        _frame.begin(_activity);
        _frame.add(held, _activity, _server->rateGrace());
    }
    if (_state == stateClosed) return;
    rank(false);
    if (_frame.running() && !_review.running()) _review.start(_server->loop()->loop());
}

void WebSocket::onWritable(Network::TcpSocket *socket)
{
    (void)socket;
    const bool throttled = _bound.full();
    _bound.drained();
    _pongUnderway = false;
    if (_pongDue && _state == stateOpen) answerPing(_pongPayload.data(), _pongPayload.size());
    // the frames that waited in the input are read now
    if (throttled && _state != stateClosed) _socket.report();
}

bool WebSocket::process(Network::Buffer *input)
{
    const WS::Required need(*input);
    if (need.overflow() || need.size() > _limits.frame) {
        fail(WS::tooLarge, tooLarge, input);
        return false;
    }
    if (input->size() < need.size()) return false;
    char *frame = const_cast<char *>(input->buffer(0, need.size()));
    const auto first = static_cast<uint8_t>(frame[0]);
    if (!(static_cast<uint8_t>(frame[1]) & maskBit)) {
        fail(0, invalidData, input);
        return false;
    }
    char *payload = frame + need.header();
    const char *key = payload - maskSize;
    const size_t size = need.size() - need.header();
    for (size_t i = 0; i < size; ++i) payload[i] ^= key[i % maskSize];
    // a whole frame: the client spoke, and the next frame's rate runs from its first byte
    _frame.end();
    spoke(_heard);
    try {
        handle(first, payload, size, input);
    } catch (const std::exception &) {
        fail(0, invalidData, input);
    }
    if (_state == stateClosed) return false;
    input->shrink(need.size());
    return true;
}

void WebSocket::handle(uint8_t first, const char *payload, size_t size, Network::Buffer *input)
{
    const uint8_t opcode = first & 0x0F;
    const bool final = first & finBit;
    // no extension was agreed on, so no reserved bit may be set
    if (first & reservedBits) return fail(WS::protocolError, invalidData, input);
    if (opcode >= WS::close && (!final || size > WS::controlLimit)) return fail(WS::protocolError, invalidData, input);
    switch (opcode) {
    case WS::continuation:
    case WS::text:
    case WS::binary: return message(opcode, final, payload, size, input);
    case WS::close: return answerClose(payload, size);
    case WS::ping: return answerPing(payload, size);
    case WS::pong: return _endpoint->onPong(this);
    default: return; // an opcode without a meaning here is dropped
    }
}

void WebSocket::message(uint8_t opcode, bool final, const char *payload, size_t size, Network::Buffer *input)
{
    // a continuation belongs to an open message, and a new message waits for the end of the open one
    if ((opcode == WS::continuation) != _fragmented) return fail(WS::protocolError, invalidData, input);
    if (_message.size() + size > _limits.message) return fail(WS::tooLarge, tooLarge, input);
    if (opcode != WS::continuation) _opcode = opcode;
    _fragmented = !final;
    if (!final) {
        _message.append(payload, size);
        return;
    }
    if (_message.empty()) return deliver(payload, size, input);
    _message.append(payload, size);
    const size_t total = _message.size();
    deliver(_message.buffer(0, total), total, input);
    _message.shrink(total);
}

void WebSocket::deliver(const char *data, size_t size, Network::Buffer *input)
{
    if (_opcode == WS::text && !WS::utf8(data, size)) return fail(WS::invalidText, invalidText, input);
    _endpoint->onMessage(this, data, size);
}

void WebSocket::answerClose(const char *payload, size_t size)
{
    if (_state == stateOpen) sendClose(WS::closeAnswer(payload, size));
    _state = stateClosed;
    _bound.release();
    _socket.close();
    arm(_limits.closeAnswer);
    _endpoint->onClosed(this);
}

void WebSocket::answerPing(const char *payload, size_t size)
{
    if (_state != stateOpen) return;
    // one pong under way at a time: a client that pings faster than it reads gets the last one when it drains
    if (_pongUnderway) {
        _pongPayload.assign(payload, size);
        _pongDue = true;
        return;
    }
    _pongDue = false;
    send(WS::pong, payload, size, true);
    _pongUnderway = _socket.wait();
}

void WebSocket::fail(uint16_t code, const char *message, Network::Buffer *input)
{
    if (_state == stateClosed) return;
    if (code != 0 && _state == stateOpen) sendClose(code);
    // without a close frame to deliver, nothing queued is worth the wait
    if (code == 0) _socket.discard();
    _state = stateClosed;
    _bound.release();
    _socket.close();
    arm(_limits.closeAnswer);
    const size_t held = input ? input->size() : 0;
    const char *data = held ? input->buffer(0, held) : nullptr;
    // the endpoint's own failures cannot end the connection twice
    try {
        _endpoint->onError(this, message, data, held);
    } catch (const std::exception &) {}
    try {
        _endpoint->onClosed(this);
    } catch (const std::exception &) {}
}

void WebSocket::send(uint8_t opcode, const char *data, size_t size, bool final)
{
    const WS::Command command(opcode, final, size);
    iovec pieces[2] = {{const_cast<char *>(command.data()), command.size()}, {const_cast<char *>(data), size}};
    sent(_socket.write(pieces, size > 0 ? 2 : 1, true));
}

void WebSocket::sent(size_t bytes)
{
    _uptake.handed(bytes, now());
    _bound.sent(bytes);
    if (_stall.running() || bytes == 0) return;
    _stall.delay(std::min(stallCheck, _stallLimit > 0 ? _stallLimit : stallCheck));
    _stall.start(_server->loop()->loop());
}

void WebSocket::checkStall()
{
    _uptake.look(_socket, now(), _server->rateGrace());
    rank(true);
    // all taken: the next frame queued starts the watch again
    if (!_uptake.owing()) return;
    // what is owed, queued here or held by the kernel, is the client's to take before the stall limit, at its
    // own cadence, as every answer of the server
    if (_stallLimit > 0 && _uptake.stalled(now(), _stallLimit)) return cut(_state == stateClosed ? nullptr : stalled);
    _stall.delay(std::min(stallCheck, _stallLimit > 0 ? _stallLimit : stallCheck));
    _stall.start(_server->loop()->loop());
}

void WebSocket::sendClose(uint16_t code)
{
    const char status[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    send(WS::close, status, WS::sendable(code) ? sizeof(status) : 0, true);
}

size_t WebSocket::frame(uint8_t opcode, const char *data, size_t size, bool final)
{
    if (_state != stateOpen) return 0;
    spoke(_spoken);
    send(opcode, data, size, final);
    return size;
}

void WebSocket::ping()
{
    if (_state == stateOpen) send(WS::ping, nullptr, 0, true);
}

bool WebSocket::close(uint16_t code)
{
    if (_state == stateCloseSent) return true;
    if (_state == stateClosed) return false;
    _state = stateCloseSent;
    sendClose(code);
    arm(_limits.closeAnswer);
    rank(false);
    return true;
}

void WebSocket::ended(bool lost)
{
    if (_state != stateClosed) {
        _state = stateClosed;
        try {
            if (lost) _endpoint->onError(this, premature, nullptr, 0);
            _endpoint->onClosed(this);
        } catch (const std::exception &) {}
    }
    delete this;
}

void WebSocket::onClosed(Network::TcpSocket *socket)
{
    (void)socket;
    ended(false);
}

void WebSocket::onLost(Network::TcpSocket *socket)
{
    (void)socket;
    ended(true);
}

}
