#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "event/sync_watcher.h"
#include "event/timer_watcher.h"
#include "httpd/files/description_waiters.h"
#include "httpd/http/places.h"
#include "httpd/http/progress.h"
#include "httpd/server/fixed_headers.h"
#include "httpd/server/handler.h"
#include "httpd/server/worker_bound.h"
#include "httpd/websocket/websocket_host.h"
#include "httpd/websocket/ws_frames.h"
#include "network/tcp_handler.h"
#include "resolver/ranges/ip_address.h"
#include "resolver/ranges/ip_range.h"

namespace Zorvane::OpenSSL {
class SslContext;
}

namespace Zorvane::Network {
class TcpSocket;
}

namespace Zorvane::Logging {
class Log;
}

namespace Zorvane::Httpd {

/**
 *  The HTTP/1.1 server: listens on plain and TLS sockets of one loop,
 *  accepts up to a number of simultaneous connections, and hands each to a
 *  Connection that calls the application's Handler. Owned by the
 *  application, which also owns the handler and the TLS context; the server
 *  owns its listeners, and must outlive its connections (which delete
 *  themselves). Runs on its loop's thread; only decrement() may be called
 *  from any thread.
 *
 *  At its connection limit the server makes room before it refuses, and
 *  it shares places by address before it judges by rate: a new client
 *  from an address that holds at least two places fewer than the address
 *  that holds the most takes a place of that one, the least useful first
 *  (one that took nothing of an answer, then one between answers, which
 *  is closed cleanly after the answers it was given, then the slowest
 *  reader, and a client taking its answer at a good rate last). Any other
 *  new client is judged by usefulness, among the connections of its own
 *  address and of addresses that hold more places than its own: it is
 *  accepted in the place of the connection that has waited longest for
 *  nothing (before its next request, before its first once the rate grace
 *  has passed since it came or finished its TLS handshake, lingering after
 *  its close, dropping a body nobody reads, a WebSocket silent past its
 *  quiet bound), else of the slowest of those that make too little
 *  progress after their grace (Progress): a head still incomplete whatever
 *  its rate, a body below the minimum rate, answers its client holds back
 *  while its next requests wait. So a place moves between addresses only
 *  to even out a real excess, and no move makes one that the other
 *  address takes back. Only when no connection is either is the new client answered 503
 *  and closed (a TLS client closed): none waits in the kernel's queue for
 *  a place. The ranking is kept as the connections change (Places), so a
 *  newcomer costs the same however many places there are. The loop is
 *  kept running while the server has listeners, even resting ones.
 *
 *  When the server has TLS listeners, connections on its plain listeners
 *  are not given to the application: the server answers every GET with a
 *  permanent redirect to the same resource over https, and everything else
 *  with 404.
 */
class Server : private Network::TcpHandler,
               private Event::SyncHandler,
               private Event::TimerHandler,
               private Httpd::Handler,
               public WebSocketHost
{
public:
    /** the default idle limit of a connection, in seconds */
    static constexpr double defaultIdleTimeout = 5.;

    /** the default time a client may take nothing of its queued output before it is cut off */
    static constexpr double defaultStallTimeout = 30.;

    /** the default number of worker threads the connections of a server run at once */
    static constexpr size_t defaultWorkerLimit = 64;

    /** the default time a WebSocket may go without a frame either way and keep its place at the limit */
    static constexpr double defaultWebsocketQuietTimeout = 60.;

    /** the default number of requests one connection serves, as nginx's */
    static constexpr uint32_t defaultRequestLimit = 1000;

private:
    Event::Loop *_loop;
    std::vector<Network::TcpSocket *> _plain;
    std::vector<Network::TcpSocket *> _tls;
    OpenSSL::SslContext *_context;
    Httpd::Handler *_handler;
    std::atomic<uint64_t> _open{0};
    uint64_t _maximum;
    std::vector<Dns::IpRange> _proxies;
    Event::SyncWatcher _wakeup;
    FixedHeaders _fixed;
    double _idleTimeout = defaultIdleTimeout;
    double _stallTimeout = defaultStallTimeout;
    double _websocketQuietTimeout = defaultWebsocketQuietTimeout;
    uint32_t _requestLimit = defaultRequestLimit;
    WS::Limits _websocketLimits;

    /** worker threads of this server's connections now, and their bound */
    std::shared_ptr<WorkerBound> _workers = std::make_shared<WorkerBound>(defaultWorkerLimit);

    /** the connections whose file waits for another's description of its content */
    DescriptionWaiters _descriptionWaiters;

    /** the listeners rest after an accept failed; the flag is read by decrement() on any thread */
    Event::TimerWatcher _pause;
    std::atomic<bool> _paused{false};

    /** the places of the connections, ranked by usefulness and by address */
    Places _places;

    /** the places one address may hold at most; 0: no bound */
    size_t _perAddress = 0;

    /** connections that gave their place and close after their answers, and their bound */
    size_t _yielding = 0;

    /** the rate below which a head or a body is slow, and the time it is given first */
    double _minimumRate = Progress::defaultMinimum;
    double _rateGrace = Progress::defaultGrace;

    /** the server holds a reference on its loop: it has listeners */
    bool _holding = false;

    /**
     *  The new connection has a place: below the limits, or one made for
     *  it (true); else it is turned away (false, gone).
     */
    bool admit(Connection *connection);

    /** the loop runs while the server has listeners, resting or not */
    void hold(bool on);

    /** accepts have failed since the last one that succeeded: the burst is logged once */
    bool _failing = false;
    Logging::Log *_log = nullptr;

    /** detaches (false) or resumes (true) every plain and then every TLS listener */
    void accepting(bool on);

    /** an accept failed: the listeners rest until the timer or the end of a connection */
    void pause(const char *text);

    /** the listeners accept again, unless the connection limit holds them */
    void resume();

    // TimerHandler: the rest after an accept failure is over
    void onExpired() override;

    // TcpHandler: a listener has a connection waiting
    void onConnect(Network::TcpSocket *listener) override;

    // SyncHandler: a connection ended while the listeners were detached
    void onSynchronize() override;

    // Handler, for plain connections of a server with TLS listeners
    Collector *onFetch(Connection *connection, const Header &header) override;
    Collector *onHeader(Connection *connection, const Header &header) override;
    Endpoint *onConnect(Connection *connection, const Header &header) override;

public:
    /** maxconnections 0 (or less) means no limit; context may be null (no TLS listeners) */
    Server(Event::Loop *loop, OpenSSL::SslContext *context, Httpd::Handler *handler, int maxconnections);
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;
    virtual ~Server();

    /** false when secure is asked without a TLS context, or the socket cannot listen */
    bool listen(const Dns::IpAddress &address, uint16_t port, bool secure);

    /** deletes every listener; open connections go on */
    void close();

    /** the port of a listener of that kind: the first on 443 (TLS) or 80 (plain), else the last; 0 without one */
    uint16_t port(bool secure) const;

    /** one connection ended; any thread */
    void decrement() override;

    /**
     *  Where an accept failure (out of descriptors, buffers or memory) is
     *  reported, once per run of failures, as a warning; null (the default)
     *  for nowhere. The log must outlive the server.
     */
    void log(Logging::Log *log) { _log = log; }

    /** the address lies in a trusted proxy range: its connections start with a PROXY header */
    bool proxied(const DNS::Ip &address) const;

    /** trusts a proxy range */
    void trust(const Dns::IpRange &range) { _proxies.push_back(range); }

    /** header lines written after every status line, each with its CRLF */
    FixedHeaders &fixedHeaders() { return _fixed; }
    const FixedHeaders &fixedHeaders() const override { return _fixed; }

    /**
     *  The time a connection may stay silent before it is answered 408: from
     *  its start or the end of the previous response to a complete request.
     *  Applies to connections from their next check on.
     */
    double idleTimeout() const { return _idleTimeout; }
    void idleTimeout(double seconds) { _idleTimeout = seconds > 0 ? seconds : defaultIdleTimeout; }

    /**
     *  The time a client may take nothing of what is queued for it (a file
     *  being sent, answers to requests it sent ahead, the writes of a
     *  worker thread) before the connection is cut off.
     */
    double stallTimeout() const override { return _stallTimeout; }
    void stallTimeout(double seconds) { _stallTimeout = seconds > 0 ? seconds : defaultStallTimeout; }

    /**
     *  A head or a body that comes in below this many bytes a second, once
     *  it is older than the grace, is slow: its connection gives its place
     *  to a new client at the limit (slowest first), and a body that stays
     *  slow for headPeriods idle limits is answered 408. The rate is taken
     *  over windows as long as the grace.
     */
    double minimumRate() const override { return _minimumRate; }
    void minimumRate(double bytes) { _minimumRate = bytes >= 0 ? bytes : Progress::defaultMinimum; }
    double rateGrace() const override { return _rateGrace; }
    void rateGrace(double seconds) { _rateGrace = seconds > 0 ? seconds : Progress::defaultGrace; }

    /**
     *  At the connection limit, a WebSocket without a frame either way for
     *  this long gives its place to a new client (a close with 1001): its
     *  client keeps it by sending a frame (a ping will do) more often, or
     *  while it takes the output queued for it at the minimum rate, or
     *  sends a frame at that rate. 0: never. Applies to each WebSocket
     *  from its next frame either way.
     */
    double websocketQuietTimeout() const override { return _websocketQuietTimeout; }
    void websocketQuietTimeout(double seconds)
    {
        _websocketQuietTimeout = seconds >= 0 ? seconds : defaultWebsocketQuietTimeout;
    }

    /**
     *  The requests one connection serves at most: the answer to the last
     *  says "connection: close", and the connection closes after it, so
     *  that no client keeps its place for ever by asking and asking.
     */
    uint32_t requestLimit() const { return _requestLimit; }
    void requestLimit(uint32_t count) { _requestLimit = count > 0 ? count : defaultRequestLimit; }

    /** what a WebSocket of this server buffers at most; applies to WebSockets made afterwards */
    WS::Limits &websocketLimits() { return _websocketLimits; }
    const WS::Limits &websocketLimits() const override { return _websocketLimits; }

    /**
     *  How many worker threads (Connection::thread) the connections may run
     *  at once; a request that would need another is answered 503. Files'
     *  contents are described by the process's Describers, bounded apart.
     */
    size_t workerLimit() const { return _workers->limit(); }
    void workerLimit(size_t count) { _workers->limit(count > 0 ? count : defaultWorkerLimit); }

    /** worker threads running now */
    size_t workers() const { return _workers->running(); }

    /** a connection may start a worker thread: false at the bound; every true is ended by workerEnded() */
    bool workerStarting() { return _workers->starting(); }
    void workerEnded() { _workers->ended(); }

    /** where a connection waits for another's description of its file's content */
    DescriptionWaiters &descriptionWaiters() { return _descriptionWaiters; }

    /**
     *  The connection takes its place for its client's address, or is
     *  ranked again: at the connection limit the server takes the place
     *  of the least useful one for a new client. Loop thread only.
     */
    void seat(Places::Seat &seat, const DNS::Ip &address, const Standing &standing) override;

    /** the seat's address holds more places than placesPerAddress() allows */
    bool beyondBound(const Places::Seat &seat) const { return _perAddress != 0 && _places.held(seat) > _perAddress; }

    /**
     *  The places one client address (an IPv4 address, an IPv6 /64) may
     *  hold, as nginx's limit_conn: a client beyond is answered 503 at
     *  once. 0 (the default): no bound but the connection limit.
     */
    size_t placesPerAddress() const { return _perAddress; }
    void placesPerAddress(size_t count) { _perAddress = count; }

    /**
     *  A connection between answers gives its place and closes once what
     *  it was answered has left: true while such closes are fewer than
     *  the connection limit (then one more is counted until yieldEnded()),
     *  false when it must give its place at once.
     */
    bool yieldStarting();
    void yieldEnded() { --_yielding; }

    /**
     *  The 503 answer to a client the server has no place for, after what
     *  it sent is read (so that the close is no reset that could take the
     *  answer along); the caller closes the descriptor.
     */
    static void turnAway(int fd);

    /** connections open now */
    uint64_t connections() const { return _open.load(); }

    Event::Loop *loop() const override { return _loop; }
};

}
