#include "amqp/transport/libev_handler.h"

#include <algorithm>
#include <cstdio>

#include "amqp/transport/poll.h"
#include "amqp/transport/tcp_connection.h"

namespace AMQP {

namespace {

// a broker is given up after this many intervals without anything to read
constexpr ev_tstamp silenceFactor = 1.5;
constexpr uint16_t minimumHeartbeatPace = 1;

// A connection may be made outside the loop's callbacks, after the program
// has been busy for a while (reading settings, starting others): the loop's
// cached time is then stale, and a limit counted from it would end early.
// The same as Zorvane::Event::Loop::freshTime, which the AMQP client cannot
// reach: it stands on libev alone, below the toolkit's event module.
ev_tstamp freshNow(struct ev_loop *loop)
{
    ev_now_update(loop);
    return ev_now(loop);
}

// What a connection given up for silence reports: the broker went quiet,
// the client did not close on a whim. Written on the stack: a timer that
// fires when memory ran out must still be able to say it.
struct SilenceText
{
    char text[80];

    explicit SilenceText(ev_tstamp seconds)
    {
        std::snprintf(text, sizeof text, "connection lost: no data from the broker for %g s", seconds);
    }
};

}

LibEvHandler::Watcher::Watcher(struct ev_loop *loop, Watchable *target, int descriptor, int events) : _loop(loop)
{
    ev_io_init(&_io, &Watcher::callback, descriptor, events);
    _io.data = target;
    ev_io_start(_loop, &_io);
}

LibEvHandler::Watcher::~Watcher() { ev_io_stop(_loop, &_io); }

void LibEvHandler::Watcher::events(int events)
{
    ev_io_stop(_loop, &_io);
    ev_io_set(&_io, _io.fd, events);
    ev_io_start(_loop, &_io);
}

void LibEvHandler::Watcher::callback(struct ev_loop *, ev_io *watcher, int events)
{
    // the call may destroy this watcher: nothing is touched afterwards
    static_cast<Watchable *>(watcher->data)->onActive(watcher->fd, events);
}

LibEvHandler::Wrapper::Wrapper(struct ev_loop *loop, TcpConnection *connection, ev_tstamp readinessLimit)
    : _connection(connection), _loop(loop), _expire(freshNow(loop) + readinessLimit)
{
    ev_timer_init(&_timer, &Wrapper::callback, readinessLimit, 0);
    _timer.data = static_cast<Watchable *>(this);
    ev_timer_start(_loop, &_timer);
    ev_unref(_loop);
    ev_prepare_init(&_prepare, &Wrapper::prepared);
    _prepare.data = this;
    ev_timer_init(&_resumption, &Wrapper::resumed, 0, 0);
    _resumption.data = this;
}

LibEvHandler::Wrapper::~Wrapper()
{
    disarm();
    ev_prepare_stop(_loop, &_prepare);
    ev_timer_stop(_loop, &_resumption);
}

void LibEvHandler::Wrapper::schedule() { ev_prepare_start(_loop, &_prepare); }

void LibEvHandler::Wrapper::prepared(struct ev_loop *, ev_prepare *prepare, int)
{
    static_cast<Wrapper *>(prepare->data)->onTurnEnd();
}

void LibEvHandler::Wrapper::onTurnEnd()
{
    ev_prepare_stop(_loop, &_prepare);
    // may destroy this wrapper: the last thing done
    _connection->flush();
}

void LibEvHandler::Wrapper::resume()
{
    // already due: the one call resumes whatever waits by then
    if (!ev_is_active(&_resumption)) ev_timer_start(_loop, &_resumption);
}

void LibEvHandler::Wrapper::resumed(struct ev_loop *, ev_timer *timer, int)
{
    // the one-shot timer is stopped; the call may destroy this wrapper
    static_cast<Wrapper *>(timer->data)->_connection->resume();
}

void LibEvHandler::Wrapper::monitor(int descriptor, int flags)
{
    if (flags == 0) {
        _watchers.remove_if([descriptor](const Watcher &watcher) { return watcher.descriptor() == descriptor; });
        return;
    }
    for (auto &watcher : _watchers) {
        if (watcher.descriptor() != descriptor) continue;
        watcher.events(flags);
        return;
    }
    _watchers.emplace_back(_loop, static_cast<Watchable *>(this), descriptor, flags);
}

void LibEvHandler::Wrapper::negotiated(uint16_t interval)
{
    _interval = interval;
    if (interval == 0) return;
    ev_tstamp now = ev_now(_loop);
    _next = now + pace();
    _expire = now + silenceFactor * interval;
    disarm();
    arm(now);
}

void LibEvHandler::Wrapper::arm(ev_tstamp now)
{
    ev_timer_set(&_timer, std::min(_expire, _next) - now, 0);
    ev_timer_start(_loop, &_timer);
    ev_unref(_loop);
}

void LibEvHandler::Wrapper::disarm()
{
    if (!ev_is_active(&_timer)) return;
    // an armed timer does not keep the loop running: undo that first
    ev_ref(_loop);
    ev_timer_stop(_loop, &_timer);
}

ev_tstamp LibEvHandler::Wrapper::pace() const { return std::max<uint16_t>(minimumHeartbeatPace, _interval / 2); }

void LibEvHandler::Wrapper::callback(struct ev_loop *, ev_timer *timer, int)
{
    static_cast<Watchable *>(timer->data)->onExpired();
}

void LibEvHandler::Wrapper::onActive(int descriptor, int events)
{
    if (_interval != 0 && (events & EV_READ)) _expire = ev_now(_loop) + silenceFactor * _interval;
    // may destroy this wrapper: the last thing done
    _connection->process(descriptor, events);
}

void LibEvHandler::Wrapper::onExpired()
{
    ev_tstamp now = ev_now(_loop);
    // the expired one-shot timer is stopped: undo its unreference
    ev_ref(_loop);
    if (_interval == 0) {
        _expire = _next = 0;
        // destroys this wrapper through onDetached
        if (_connection->handshaking()) _connection->close(true);
        return;
    }
    // a loop held longer than the deadline finds the broker's heartbeats
    // unread in the socket, and its timer runs before the watcher that
    // would read them: what waits is a sign of life, read right after this
    if (now >= _expire && heard()) _expire = now + silenceFactor * _interval;
    if (now >= _expire) {
        const SilenceText reason(silenceFactor * _interval);
        _expire = _next = 0;
        _interval = 0;
        // destroys this wrapper through onDetached; throws nothing, whatever
        // the callbacks it runs do
        _connection->drop(reason.text);
        return;
    }
    const bool due = now >= _next;
    if (due) _next = now + pace();
    arm(now);
    // a heartbeat that memory cannot hold back is not sent, and the next
    // one comes; the last thing done
    if (due) _connection->heartbeat();
}

bool LibEvHandler::Wrapper::heard() const
{
    for (const auto &watcher : _watchers)
        if ((watcher.events() & EV_READ) && Poll(watcher.descriptor()).readable()) return true;
    return false;
}

LibEvHandler::LibEvHandler(struct ev_loop *loop, ev_tstamp readinessLimit)
    : _loop(loop), _readinessLimit(readinessLimit)
{}

LibEvHandler::~LibEvHandler() = default;

LibEvHandler::Wrapper *LibEvHandler::find(TcpConnection *connection)
{
    for (auto &wrapper : _wrappers)
        if (wrapper.connection() == connection) return &wrapper;
    return nullptr;
}

LibEvHandler::Wrapper &LibEvHandler::wrapper(TcpConnection *connection)
{
    if (Wrapper *found = find(connection)) return *found;
    return _wrappers.emplace_back(_loop, connection, _readinessLimit);
}

void LibEvHandler::monitor(TcpConnection *connection, int descriptor, int flags)
{
    // a request to stop watching never creates a wrapper: it may come from
    // a connection that is already detached or being destroyed
    if (flags == 0) {
        if (Wrapper *found = find(connection)) found->monitor(descriptor, 0);
        return;
    }
    wrapper(connection).monitor(descriptor, flags);
}

bool LibEvHandler::schedule(TcpConnection *connection)
{
    // outside the loop's run nothing says when it runs next: the caller
    // may send and then block, so the bytes go out at once
    if (ev_depth(_loop) == 0) return false;
    wrapper(connection).schedule();
    return true;
}

bool LibEvHandler::resume(TcpConnection *connection)
{
    wrapper(connection).resume();
    return true;
}

uint16_t LibEvHandler::onNegotiate(TcpConnection *connection, uint16_t interval)
{
    wrapper(connection).negotiated(interval);
    return interval;
}

void LibEvHandler::onDetached(TcpConnection *connection)
{
    _wrappers.remove_if([connection](const Wrapper &wrapper) { return wrapper.connection() == connection; });
}

}
