#pragma once
#include <cstdint>
#include <list>

#include <ev.h>

#include "amqp/transport/tcp_handler.h"

namespace AMQP {

// The TcpHandler for a libev loop: watches the descriptors its connections
// ask for and calls their process, sends heartbeats at half the agreed
// interval, closes a connection whose broker stayed silent for 1.5 times
// the interval (nothing read and nothing waiting to be read: a loop held
// by a long computation is no silence of the broker), closes one that is
// not ready within the readiness limit, and flushes what a connection sent
// outside its own events, from another callback of the running loop, just
// before the loop next waits (one write per turn instead of one per frame),
// and goes on in the next turn with received frames that a long parse left.
// Keeps one Wrapper per connection, from the first watch request until
// onDetached (which every TcpConnection reports at the latest when it is
// destroyed), so no timer or watcher fires for a destroyed connection.
// Used on the loop's thread only; the loop is not owned.
class LibEvHandler : public TcpHandler
{
public:
    // Seconds a connection may take to become ready.
    static constexpr ev_tstamp defaultReadinessLimit = 60;

    // The readiness limit is a setting for tests; programs keep the default.
    explicit LibEvHandler(struct ev_loop *loop, ev_tstamp readinessLimit = defaultReadinessLimit);
    LibEvHandler(const LibEvHandler &) = delete;
    LibEvHandler &operator=(const LibEvHandler &) = delete;
    ~LibEvHandler() override;

    void monitor(TcpConnection *connection, int descriptor, int flags) override;
    // Flushes the connection before the loop next waits, when called from
    // the loop's run; outside it, declines (the bytes are written at once).
    bool schedule(TcpConnection *connection) override;
    // Resumes the connection from the loop's next turn, through a timer of
    // no delay: the timers due by then (heartbeats) and the other watchers
    // run before it, and it runs before the loop waits again.
    bool resume(TcpConnection *connection) override;
    // Accepts the broker's interval and plans heartbeats by it.
    uint16_t onNegotiate(TcpConnection *connection, uint16_t interval) override;
    // Forgets the connection: stops its timer and watchers.
    void onDetached(TcpConnection *connection) override;

    // Connections this handler keeps watchers or timers for.
    size_t wrappers() const { return _wrappers.size(); }

    // A callback target of the loop.
    class Watchable
    {
    public:
        virtual void onActive(int descriptor, int events) = 0;
        virtual void onExpired() = 0;
        virtual ~Watchable() = default;
    };

private:
    // One watched descriptor; stops its watcher when destroyed.
    class Watcher
    {
    public:
        Watcher(struct ev_loop *loop, Watchable *target, int descriptor, int events);
        Watcher(const Watcher &) = delete;
        Watcher &operator=(const Watcher &) = delete;
        virtual ~Watcher();

        int descriptor() const { return _io.fd; }
        int events() const { return _io.events & (EV_READ | EV_WRITE); }
        void events(int events);

    private:
        static void callback(struct ev_loop *loop, ev_io *watcher, int events);

        struct ev_loop *_loop;
        ev_io _io;
    };

    // The record of one connection: its watchers and its one timer for
    // heartbeats, silence and the readiness limit. The timer does not keep
    // the loop running; the watchers do.
    class Wrapper : private Watchable
    {
    public:
        Wrapper(struct ev_loop *loop, TcpConnection *connection, ev_tstamp readinessLimit);
        Wrapper(const Wrapper &) = delete;
        Wrapper &operator=(const Wrapper &) = delete;
        ~Wrapper() override;

        TcpConnection *connection() const { return _connection; }
        void monitor(int descriptor, int flags);
        void negotiated(uint16_t interval);
        // Calls the connection's flush before the loop next waits.
        void schedule();
        // Calls the connection's resume in the loop's next turn.
        void resume();

    private:
        static void callback(struct ev_loop *loop, ev_timer *timer, int events);
        static void prepared(struct ev_loop *loop, ev_prepare *prepare, int events);
        static void resumed(struct ev_loop *loop, ev_timer *timer, int events);
        void onActive(int descriptor, int events) override;
        void onExpired() override;
        // The loop is about to wait: flushes the connection.
        void onTurnEnd();
        // Arms the one-shot timer for the earlier of next and expire.
        void arm(ev_tstamp now);
        // Stops the timer if it is armed.
        void disarm();
        // Seconds from one heartbeat to the next.
        ev_tstamp pace() const;
        // Something waits unread on a descriptor watched for reading: the
        // peer spoke since the last read, though no watcher has run yet.
        bool heard() const;

        TcpConnection *_connection;
        struct ev_loop *_loop;
        ev_timer _timer;
        // active while a flush is due
        ev_prepare _prepare;
        // active while received frames wait; keeps the loop running
        ev_timer _resumption;
        std::list<Watcher> _watchers;
        ev_tstamp _next = 0;
        ev_tstamp _expire = 0;
        uint16_t _interval = 0;
    };

    Wrapper *find(TcpConnection *connection);
    Wrapper &wrapper(TcpConnection *connection);

    struct ev_loop *_loop;
    ev_tstamp _readinessLimit;
    std::list<Wrapper> _wrappers;
};

}
