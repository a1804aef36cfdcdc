/*
 * Runs the server side of a WebSocket on a socket taken over from an HTTP connection. The
 * constructor writes the 101 answer and tells the endpoint, and onData parses frames one at a time
 * through process, handle, message and deliver, handing messages, pongs and closes to the
 * endpoint. The state goes from open to closing when close() sends a close frame and waits on the
 * timer, or straight to closed through closing() or fail(), both of which close the socket. One
 * timer serves both the idle limit while open and the wait for a close answer. The object deletes
 * itself in ended(), reached from the socket's onClosed or onLost, and its destructor tells the
 * server that one connection ended.
 */
#include "httpd/websocket.h"
#include "httpd/endpoint.h"
#include "httpd/header.h"
#include "httpd/server.h"
#include <cstring>
#include <exception>
#include <string>
#include <sys/uio.h>

namespace Zorvane::Httpd {

namespace {

constexpr char invalidData[] = "Websocket received invalid data";
constexpr char invalidText[] = "Websocket received invalid text";
constexpr char tooLarge[] = "Websocket message too large";
constexpr char premature[] = "Websocket is prematurely closed";
constexpr char unanswered[] = "Websocket close was not answered";
constexpr uint8_t finBit = 0x80;
constexpr uint8_t maskBit = 0x80;
constexpr size_t maskSize = 4;

/** the first of the protocols the client offers: a server names one at most */
std::string chosen(const char *offered)
{
    std::string value(offered);
    size_t end = value.find(',');
    // For example, "chat , superchat" keeps "chat " here, and the trim below makes it "chat".
    if (end != std::string::npos) value.erase(end);
    size_t last = value.find_last_not_of(" \t");
    // Only blanks, or an empty first entry, give an empty string, and then no protocol header is
    // written.
    return last == std::string::npos ? std::string() : value.substr(0, last + 1);
}

std::string answer(const Server *server, const Header &header)
{
    std::string text = "HTTP/1.1 101 Changing protocols\r\n";
    text += server->fixedHeaders();
    text += "Upgrade: websocket\r\nConnection: upgrade\r\n";
    if (const char *key = header.get("sec-websocket-key"))
        text += "Sec-WebSocket-Accept: " + WS::Confirmation(key).value() + "\r\n";
    if (const char *protocol = header.get("sec-websocket-protocol")) {
        std::string first = chosen(protocol);
        if (!first.empty()) text += "Sec-WebSocket-Protocol: " + first + "\r\n";
    }
    return text + "\r\n";
}

}

WebSocket::WebSocket(Server *server, Network::TcpSocket &&socket, const Header &header, Endpoint *endpoint)
    : _socket(std::move(socket)), _endpoint(endpoint), _server(server), _limits(server->websocketLimits()),
      _timer(this, 0.), _activity(now())
{
    _socket.handler(this);
    // Starts the idle timer; a limit of 0 or less leaves it stopped.
    arm(_limits.idle);
    const std::string text = answer(server, header);
    _socket.write(text.data(), text.size(), true);
    _endpoint->onConnected(this, header);
}

WebSocket::~WebSocket() { _server->decrement(); }

// This is the loop's cached time, the same clock that _activity and the timer use.
double WebSocket::now() const { return ev_now(_server->loop()->loop()); }

void WebSocket::arm(double seconds)
{
    // Stopping first lets arm replace the delay of a timer that is already running.
    _timer.stop();
    if (seconds <= 0.) return;
    _timer.delay(seconds);
    _timer.start(_server->loop()->loop());
}

void WebSocket::onExpired()
{
    // A close this side sent got no answer within _limits.closing, so the connection is failed
    // without another close frame.
    if (_state == stateClosing) return fail(0, unanswered, nullptr);
    if (_state != stateOpen) return;
    // the client's data does not move the timer: it is looked at when the timer runs out
    const double left = _activity + _limits.idle - now();
    if (left > 0.) return arm(left);
    close(WS::goingAway);
}

void WebSocket::onData(Network::TcpSocket *socket, Network::Buffer *input)
{
    (void)socket;
    _activity = now();
    // Loops while complete frames remain; process returns false when it needs more bytes or the
    // socket closed.
    while (_state != stateClosed && !input->empty() && process(input)) {}
    if (_state == stateClosed) input->shrink(input->size());
}

bool WebSocket::process(Network::Buffer *input)
{
    const WS::Required need(*input);
    // Checked before the bytes arrive, so an oversized announced frame is refused without being
    // buffered.
    if (need.overflow() || need.size() > _limits.frame) {
        fail(WS::tooLarge, tooLarge, input);
        return false;
    }
    if (input->size() < need.size()) return false;
    char *frame = const_cast<char *>(input->buffer(0, need.size()));
    const auto first = static_cast<uint8_t>(frame[0]);
    // Client frames must be masked; an unmasked one fails without a close frame.
    if (!(static_cast<uint8_t>(frame[1]) & maskBit)) {
        fail(0, invalidData, input);
        return false;
    }
    char *payload = frame + need.header();
    // The four mask bytes sit at the end of the frame header, right before the payload.
    const char *key = payload - maskSize;
    const size_t size = need.size() - need.header();
    // Unmasks in place in the input buffer, which is why the const_cast is there.
    for (size_t i = 0; i < size; ++i) payload[i] ^= key[i % maskSize];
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
    // Control frames, from the close opcode up, must be final and at most controlLimit bytes.
    if (opcode >= WS::closing && (!final || size > WS::controlLimit))
        return fail(WS::protocolError, invalidData, input);
    switch (opcode) {
    case WS::continuation:
    case WS::text:
    case WS::binary: return message(opcode, final, payload, size, input);
    case WS::closing: return closing(payload, size);
    case WS::ping:
        // A ping is answered with its own payload only while open.
        if (_state == stateOpen) send(WS::pong, payload, size, true);
        return;
    case WS::pong: return _endpoint->onPong(this);
    default: return; // an opcode without a meaning here is dropped
    }
}

void WebSocket::message(uint8_t opcode, bool final, const char *payload, size_t size, Network::Buffer *input)
{
    // The check counts what is buffered plus this fragment, so a single unfragmented frame is
    // bounded too.
    if (_message.size() + size > _limits.message) return fail(WS::tooLarge, tooLarge, input);
    if (opcode != WS::continuation && !_fragmented) _opcode = opcode;
    _fragmented = !final;
    if (!final) {
        _message.append(payload, size);
        return;
    }
    // A final frame with nothing buffered is delivered straight from the input buffer, without a
    // copy.
    if (_message.empty()) return deliver(payload, size, input);
    _message.append(payload, size);
    const size_t total = _message.size();
    deliver(_message.buffer(0, total), total, input);
    _message.shrink(total);
}

void WebSocket::deliver(const char *data, size_t size, Network::Buffer *input)
{
    // Text is checked as UTF-8 only once it is whole, so a character split across fragments
    // passes.
    if (_opcode == WS::text && !WS::utf8(data, size)) return fail(WS::invalidText, invalidText, input);
    _endpoint->onMessage(this, data, size);
}

void WebSocket::closing(const char *payload, size_t size)
{
    // Echoes the peer's close while open; if this side began the close, the frame is the answer
    // and nothing is sent.
    if (_state == stateOpen) send(WS::closing, payload, size, true);
    _state = stateClosed;
    _socket.close();
    _endpoint->onClosed(this);
}

void WebSocket::fail(uint16_t code, const char *message, Network::Buffer *input)
{
    if (_state == stateClosed) return;
    // A close frame is sent only with a code and only while open; code 0 just drops the
    // connection.
    if (code != 0 && _state == stateOpen) {
        // The status code is written big-endian, so 1009 becomes the bytes 0x03 and 0xF1.
        const char status[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
        send(WS::closing, status, sizeof(status), true);
    }
    _state = stateClosed;
    _socket.close();
    // Whatever input is still unread is handed to onError along with the message.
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
    // An empty payload is sent as the frame header alone.
    _socket.write(pieces, size > 0 ? 2 : 1, true);
}

size_t WebSocket::frame(uint8_t opcode, const char *data, size_t size, bool final)
{
    // Returns 0 unless open, so nothing is sent once a close has begun.
    if (_state != stateOpen) return 0;
    send(opcode, data, size, final);
    return size;
}

void WebSocket::ping()
{
    if (_state == stateOpen) send(WS::ping, nullptr, 0, true);
}

bool WebSocket::close(uint16_t code)
{
    // A second close while waiting for the answer sends nothing and still reports true.
    if (_state == stateClosing) return true;
    if (_state == stateClosed) return false;
    _state = stateClosing;
    const char status[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    send(WS::closing, status, code != 0 ? sizeof(status) : 0, true);
    // Waits _limits.closing for the answer, after which onExpired fails the connection.
    arm(_limits.closing);
    return true;
}

void WebSocket::ended(bool lost)
{
    // The endpoint is told only when no earlier path has already closed the connection; its
    // exceptions are swallowed because the object is deleted next.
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
