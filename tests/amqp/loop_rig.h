#pragma once
#include <functional>
#include <string>
#include <vector>

#include <ev.h>

#include "amqp/transport/libev_handler.h"
#include "amqp/transport/tcp_connection.h"

namespace Test {

// A private libev loop with a guard: run() returns when the loop has
// nothing left to do, or breaks it after the limit. Owns the loop.
class Loop
{
public:
    Loop();
    Loop(const Loop &) = delete;
    Loop &operator=(const Loop &) = delete;
    ~Loop();

    struct ev_loop *get() const { return _loop; }
    // True when the loop ended by itself within the limit.
    bool run(double limit = 30);
    // Seconds since the last run() started.
    double elapsed() const;

private:
    static void expired(struct ev_loop *loop, ev_timer *timer, int);

    struct ev_loop *_loop;
    ev_timer _guard;
    bool _expired = false;
    double _started = 0;
};

// Runs an action once after a delay on a loop; a timer not yet fired is
// stopped when this is destroyed. Keeps the loop running until it fires.
class Later
{
public:
    Later(Loop &loop, double seconds, std::function<void()> action);
    Later(const Later &) = delete;
    Later &operator=(const Later &) = delete;
    ~Later();

private:
    static void fire(struct ev_loop *loop, ev_timer *timer, int);

    struct ev_loop *_loop;
    ev_timer _timer;
    std::function<void()> _action;
};

// A LibEvHandler that records what it hears as texts ("attached", "ready",
// "error: <text>", "lost", "detached", ...) and runs a hook on each, in
// which a test may act or destroy the connection.
class RecordingHandler : public AMQP::LibEvHandler
{
public:
    using Hook = std::function<void(AMQP::TcpConnection *, const std::string &event)>;

    explicit RecordingHandler(Loop &loop, double readinessLimit = defaultReadinessLimit)
        : LibEvHandler(loop.get(), readinessLimit)
    {}

    std::vector<std::string> events;
    Hook hook;
    // the heartbeat interval to announce; < 0 accepts the broker's
    int heartbeat = -1;

    size_t count(const std::string &event) const;

    void onAttached(AMQP::TcpConnection *c) override { record(c, "attached"); }
    void onConnected(AMQP::TcpConnection *c) override { record(c, "connected"); }
    uint16_t onNegotiate(AMQP::TcpConnection *c, uint16_t interval) override;
    void onReady(AMQP::TcpConnection *c) override { record(c, "ready"); }
    void onHeartbeat(AMQP::TcpConnection *c) override { record(c, "heartbeat"); }
    void onError(AMQP::TcpConnection *c, const char *message) override { record(c, std::string("error: ") + message); }
    void onClosed(AMQP::TcpConnection *c) override { record(c, "closed"); }
    void onLost(AMQP::TcpConnection *c) override { record(c, "lost"); }
    void onDrained(AMQP::TcpConnection *c) override { record(c, "drained"); }
    void onDetached(AMQP::TcpConnection *c) override;

private:
    void record(AMQP::TcpConnection *connection, const std::string &event);
};

// Runs a connection to the address on a fresh loop until the loop ends;
// the events its handler heard.
std::vector<std::string> eventsOfConnection(const std::string &address);

// A consumer on a fresh loop whose callback holds the loop for most of a
// heartbeat interval on each of many messages that arrive together, all
// of them together for several intervals: with the client's heartbeats of
// 2 s the broker gives it up some two to three intervals after it last
// wrote, unless they leave between the callbacks. After the held ones, one
// more message there and back, then the orderly close. Runs in the
// constructor.
struct HeldConsumer
{
    static constexpr uint16_t heartbeat = 2;
    static constexpr double hold = 1.5;
    static constexpr int held = 8;
    // the message sent once the held ones arrived
    static constexpr const char *after = "after";

    HeldConsumer(const std::string &address, const std::string &queue);

    // What arrives when nothing is lost or reordered.
    static std::vector<std::string> expected();
    size_t count(const std::string &event) const;

    std::string failure;
    std::vector<std::string> received;
    std::vector<std::string> events;
};

// A scripted broker on loopback, on the test's loop: accepts one client,
// collects what it sends and lets the test answer from a callback. Owns its
// sockets.
class ScriptedPeer
{
public:
    using Script = std::function<void(ScriptedPeer &peer)>;

    // listen backlog; 0 with no accept makes a listener that never accepts
    explicit ScriptedPeer(Loop &loop, bool accept = true);
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;
    ~ScriptedPeer();

    int port() const { return _port; }
    std::string address(const std::string &options = "") const;

    // Everything the client sent so far.
    std::string received;
    // When the client ends its side, keep the socket open: a broker that
    // never hangs up.
    bool holdOpen = false;
    // Runs after each arrival of bytes from the client.
    Script script;

    void write(const std::string &bytes);
    // Closes the client's socket: the broker vanishes.
    void drop();
    // Stops and starts reading what the client sends: while paused, the
    // client's bytes pile up in the sockets.
    void pause();
    void resume();

    // connection.start, connection.tune with the values, connection.open-ok.
    static std::string handshake(uint16_t heartbeat = 0, uint32_t frameMax = 131072);
    // A heartbeat frame carrying a payload of the size (or claiming it).
    static std::string heartbeatHeader(uint32_t payload);

private:
    static void onAccept(struct ev_loop *loop, ev_io *watcher, int);
    static void onReadable(struct ev_loop *loop, ev_io *watcher, int);

    struct ev_loop *_loop;
    int _listener = -1;
    int _client = -1;
    int _port = 0;
    ev_io _accept;
    ev_io _read;
};

}
