#include "loop_rig.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "amqp/fields/envelope.h"
#include "amqp/fields/message.h"
#include "amqp/fields/table.h"
#include "amqp/frames/connection_open_ok_frame.h"
#include "amqp/frames/connection_start_frame.h"
#include "amqp/frames/connection_tune_frame.h"
#include "amqp/frames/copied_buffer.h"
#include "amqp/transport/tcp_channel.h"

namespace Test {

namespace {

constexpr size_t readSize = 65536;
constexpr int heartbeatType = 8;

std::string bytes(const AMQP::Frame &frame)
{
    AMQP::CopiedBuffer buffer(frame);
    return std::string(buffer.data(), buffer.size());
}

}

Loop::Loop() : _loop(ev_loop_new(EVFLAG_AUTO))
{
    ev_timer_init(&_guard, &Loop::expired, 0, 0);
    _guard.data = this;
}

Loop::~Loop() { ev_loop_destroy(_loop); }

void Loop::expired(struct ev_loop *loop, ev_timer *timer, int)
{
    static_cast<Loop *>(timer->data)->_expired = true;
    ev_break(loop, EVBREAK_ALL);
}

Later::Later(Loop &loop, double seconds, std::function<void()> action) : _loop(loop.get()), _action(std::move(action))
{
    ev_timer_init(&_timer, &Later::fire, seconds, 0);
    _timer.data = this;
    ev_timer_start(_loop, &_timer);
}

Later::~Later() { ev_timer_stop(_loop, &_timer); }

void Later::fire(struct ev_loop *, ev_timer *timer, int) { static_cast<Later *>(timer->data)->_action(); }

bool Loop::run(double limit)
{
    _expired = false;
    ev_now_update(_loop);
    _started = ev_now(_loop);
    ev_timer_set(&_guard, limit, 0);
    ev_timer_start(_loop, &_guard);
    // the guard does not keep the loop running
    ev_unref(_loop);
    ev_run(_loop, 0);
    if (ev_is_active(&_guard)) {
        ev_ref(_loop);
        ev_timer_stop(_loop, &_guard);
    }
    return !_expired;
}

double Loop::elapsed() const
{
    ev_now_update(_loop);
    return ev_now(_loop) - _started;
}

size_t RecordingHandler::count(const std::string &event) const
{
    size_t n = 0;
    for (const auto &e : events) n += e == event;
    return n;
}

uint16_t RecordingHandler::onNegotiate(AMQP::TcpConnection *connection, uint16_t interval)
{
    record(connection, "negotiate " + std::to_string(interval));
    return LibEvHandler::onNegotiate(connection, heartbeat < 0 ? interval : static_cast<uint16_t>(heartbeat));
}

void RecordingHandler::onDetached(AMQP::TcpConnection *connection)
{
    LibEvHandler::onDetached(connection);
    record(connection, "detached");
}

void RecordingHandler::record(AMQP::TcpConnection *connection, const std::string &event)
{
    events.push_back(event);
    if (hook) hook(connection, event);
}

std::vector<std::string> eventsOfConnection(const std::string &address)
{
    Loop loop;
    RecordingHandler handler(loop);
    AMQP::TcpConnection connection(&handler, AMQP::Address(address));
    if (!loop.run()) handler.events.push_back("the loop did not end");
    return handler.events;
}

ScriptedPeer::ScriptedPeer(Loop &loop, bool accept) : _loop(loop.get())
{
    _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(_listener, accept ? 4 : 0) != 0 ||
        ::getsockname(_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("scripted peer: cannot listen");
    _port = ntohs(address.sin_port);
    ev_io_init(&_accept, &ScriptedPeer::onAccept, _listener, EV_READ);
    _accept.data = this;
    ev_io_init(&_read, &ScriptedPeer::onReadable, -1, EV_READ);
    _read.data = this;
    if (accept) ev_io_start(_loop, &_accept);
}

ScriptedPeer::~ScriptedPeer()
{
    ev_io_stop(_loop, &_accept);
    drop();
    ::close(_listener);
}

std::string ScriptedPeer::address(const std::string &options) const
{
    return "amqp://guest:guest@127.0.0.1:" + std::to_string(_port) + "/" + options;
}

void ScriptedPeer::write(const std::string &data)
{
    size_t done = 0;
    while (_client >= 0 && done < data.size()) {
        ssize_t n = ::send(_client, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}

void ScriptedPeer::drop()
{
    if (_client < 0) return;
    ev_io_stop(_loop, &_read);
    ::close(_client);
    _client = -1;
}

void ScriptedPeer::pause() { ev_io_stop(_loop, &_read); }

void ScriptedPeer::resume()
{
    if (_client >= 0) ev_io_start(_loop, &_read);
}

std::string ScriptedPeer::handshake(uint16_t heartbeat, uint32_t frameMax)
{
    AMQP::Table server;
    return bytes(AMQP::ConnectionStartFrame(0, 9, server, "PLAIN", "en_US")) +
           bytes(AMQP::ConnectionTuneFrame(0, frameMax, heartbeat)) + bytes(AMQP::ConnectionOpenOKFrame());
}

std::string ScriptedPeer::heartbeatHeader(uint32_t payload)
{
    std::string header{static_cast<char>(heartbeatType), 0, 0};
    for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>((payload >> shift) & 0xFF);
    return header;
}

void ScriptedPeer::onAccept(struct ev_loop *loop, ev_io *watcher, int)
{
    auto *peer = static_cast<ScriptedPeer *>(watcher->data);
    int client = ::accept4(peer->_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) return;
    // one client only
    ev_io_stop(loop, &peer->_accept);
    peer->_client = client;
    ev_io_set(&peer->_read, client, EV_READ);
    ev_io_start(loop, &peer->_read);
}

void ScriptedPeer::onReadable(struct ev_loop *, ev_io *watcher, int)
{
    auto *peer = static_cast<ScriptedPeer *>(watcher->data);
    char buffer[readSize];
    ssize_t n = ::read(peer->_client, buffer, sizeof buffer);
    if (n == 0 && peer->holdOpen) {
        ev_io_stop(peer->_loop, &peer->_read);
        return;
    }
    if (n <= 0) {
        peer->drop();
        return;
    }
    peer->received.append(buffer, static_cast<size_t>(n));
    if (peer->script) peer->script(*peer);
}

HeldConsumer::HeldConsumer(const std::string &address, const std::string &queue)
{
    Loop loop;
    RecordingHandler handler(loop);
    handler.heartbeat = heartbeat;
    AMQP::TcpConnection connection(&handler, AMQP::Address(address));
    std::unique_ptr<AMQP::TcpChannel> channel;
    auto onError = [this](const char *message) { failure = message; };
    auto onReceived = [&](const AMQP::Message &message, uint64_t tag, bool) {
        received.emplace_back(message.body(), message.bodySize());
        channel->ack(tag);
        if (received.size() < held) std::this_thread::sleep_for(std::chrono::duration<double>(hold));
        if (received.size() == held) channel->publish("", queue, AMQP::Envelope(after, std::strlen(after)));
        if (received.size() == held + 1) connection.close();
    };
    handler.hook = [&](AMQP::TcpConnection *c, const std::string &event) {
        if (event != "ready") return;
        channel = std::make_unique<AMQP::TcpChannel>(c);
        channel->declareQueue(queue, AMQP::exclusive).onError(onError);
        for (int i = 0; i < held; ++i) {
            const std::string body = std::to_string(i);
            channel->publish("", queue, AMQP::Envelope(body.data(), body.size()));
        }
        // the broker hands them out together once the consumer starts
        channel->declareQueue(queue, AMQP::exclusive).onSuccess([&] {
            channel->consume(queue).onReceived(onReceived).onError(onError);
        });
    };
    if (!loop.run(300)) failure += "the loop did not end";
    events = handler.events;
}

std::vector<std::string> HeldConsumer::expected()
{
    std::vector<std::string> bodies;
    for (int i = 0; i < held; ++i) bodies.push_back(std::to_string(i));
    bodies.emplace_back(after);
    return bodies;
}

size_t HeldConsumer::count(const std::string &event) const
{
    size_t n = 0;
    for (const auto &e : events) n += e == event;
    return n;
}

}
