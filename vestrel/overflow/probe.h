#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "amqp/transport/address.h"
#include "amqp/transport/libev_handler.h"
#include "amqp/transport/tcp_channel.h"
#include "amqp/transport/tcp_connection.h"
#include "event/handlers.h"
#include "event/loop.h"
#include "event/shared_monitor.h"
#include "event/timer_watcher.h"
#include "event/watchable.h"

/**
 *  Asks whether an overflow queue has a leader that answers, on an AMQP
 *  connection of its own: a consume on a quorum queue whose leader is gone
 *  (a queue deleted on one side of a partition and left on the other) makes
 *  the broker close the whole connection with INTERNAL_ERROR, and that must
 *  not be the connection that carries the main consumer. One queue at a
 *  time: a consumer asked for with prefetch 1 and cancelled as soon as the
 *  broker started it (the leader took it), after which the queue is
 *  consumed on the service's connection. A channel error is the queue's
 *  own failure (it is gone, say); a connection that ends while a queue is
 *  asked, or no answer within timeLimit, is blamed on that queue, and the
 *  next queue is asked on a new connection.
 *
 *  Owned by the overflow manager; main loop only. The answers are told
 *  from the loop's callbacks and may destroy their queue, not the probe.
 */
class Probe : private AMQP::LibEvHandler, private Zorvane::Event::TimerHandler, private Zorvane::Event::Watchable
{
public:
    enum class Answer {
        live,   // a leader took the consumer
        failed, // the channel failed (the queue is gone, or taken): the queue's own failure
        ended,  // the connection ended while it was asked, or nothing came within the time limit
    };
    using Told = std::function<void(Answer answer, const std::string &message)>;

    /** the name the probe's connections give the broker, to tell them apart from the service's */
    static constexpr const char *connectionName = "vestrel overflow probe";

    /** the longest a queue is asked */
    static constexpr double timeLimit = 30.;

    Probe(Zorvane::Event::Loop *loop, const AMQP::Address &address);
    Probe(const Probe &) = delete;
    Probe &operator=(const Probe &) = delete;
    ~Probe() override;

    /** asks about the queue once those asked before are answered; told is called once */
    void ask(const std::string &queue, Told told);

    /** the connections made so far (a new one after each that ended) */
    unsigned connections() const { return _connections; }

private:
    struct Asked
    {
        std::string queue;
        Told told;
    };

    // starts the next question when none is under way
    void next();
    // the same from the loop's next turn, outside every callback of the connection
    void later();
    // tells the question under way its answer, and goes on with the next
    void answer(Answer answer, const std::string &message);
    // the channel failed: the connection's end, when it comes with it, decides what it was
    void onChannelError(const char *message);

    // AMQP::TcpHandler
    void onError(AMQP::TcpConnection *connection, const char *message) override;
    void onClosed(AMQP::TcpConnection *connection) override;
    void onProperties(AMQP::TcpConnection *connection, const AMQP::Table &server, AMQP::Table &client) override;
    // TimerHandler: the time limit passed, or a channel error waits for its verdict
    void onExpired() override;
    void onExpired(Zorvane::Event::TimerWatcher *watcher) override;

    Zorvane::Event::Loop *_loop;
    AMQP::Address _address;
    std::unique_ptr<AMQP::TcpConnection> _connection;
    std::unique_ptr<AMQP::TcpChannel> _channel;
    // kept until the next turn: not destroyed inside its own callback
    std::unique_ptr<AMQP::TcpChannel> _spentChannel;
    std::deque<Asked> _waiting;
    bool _asking = false;
    bool _ended = false;
    std::string _channelError;
    unsigned _connections = 0;
    Zorvane::Event::TimerWatcher _timer{this, timeLimit};
    Zorvane::Event::TimerWatcher _turn{this, 0.};
    Zorvane::Event::SharedMonitor _alive{this};
};
