#pragma once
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
#include "vestrel/overflow/retry_wait.h"

/**
 *  This instance's presence among the running instances that share the
 *  overflow queues: a consumer of the queue of the instances (see
 *  QueueName::presence), which every running instance consumes and which
 *  nothing is ever delivered to (its length is bounded at 0, beyond which
 *  publications are refused; and at most one delivery would be held,
 *  unread). Unlike the main queue's subscription, the memory ceiling never
 *  cancels it: an instance at its ceiling still counts among the instances
 *  that share what is left behind. A classic queue that the broker deletes
 *  when its last consumer goes, so that it counts nobody who is gone.
 *
 *  On a connection of its own, named "vestrel presence": what befalls the
 *  queue (a virtual host deleted under it) must not change how the
 *  service's connection ends; the process ends it with the service. A
 *  failure of its connection or channel (a queue of that name with other
 *  arguments, say) or a cancel by the broker (the queue's node left a
 *  cluster) is logged once, and the queue declared and consumed again,
 *  on a new connection when the last one failed, after a wait that
 *  grows, until it holds or the service stops. Owned by the overflow
 *  manager. Main loop only.
 */
class Presence : private AMQP::LibEvHandler, private Zorvane::Event::TimerHandler, private Zorvane::Event::Watchable
{
public:
    /** the first wait before a failed presence is tried again, and the longest */
    static constexpr double firstRetry = 1.;
    static constexpr double lastRetry = 60.;

    /** the name its connection gives the broker, to tell it apart from the service's */
    static constexpr const char *connectionName = "vestrel presence";

    Presence(Zorvane::Event::Loop *loop, const AMQP::Address &address, std::string queue);
    Presence(const Presence &) = delete;
    Presence &operator=(const Presence &) = delete;
    ~Presence() override;

    /** declares the queue and consumes it; once */
    void start();
    /** the consumer goes with its connection, which closes, and is not tried again; repeatable */
    void stop();

    const std::string &queue() const { return _queue; }

private:
    void open();
    // the channel failed or the broker cancelled the consumer: tried again after the wait
    void failed(const char *message);
    // TimerHandler: the presence is tried again, on a new channel
    void onExpired() override;
    // AMQP::TcpHandler: the connection failed; the client properties are given the connection's name
    void onError(AMQP::TcpConnection *connection, const char *message) override;
    void onProperties(AMQP::TcpConnection *connection, const AMQP::Table &server, AMQP::Table &client) override;

    Zorvane::Event::Loop *_loop;
    AMQP::Address _address;
    std::unique_ptr<AMQP::TcpConnection> _connection;
    // the connection failed: a new one is made for the next try
    bool _broken = false;
    std::string _queue;
    std::unique_ptr<AMQP::TcpChannel> _channel;
    bool _started = false;
    bool _stopped = false;
    // a failure was logged and no consumer has started since
    bool _failing = false;
    RetryWait _wait{firstRetry, lastRetry};
    Zorvane::Event::TimerWatcher _retry{this, firstRetry};
    Zorvane::Event::SharedMonitor _alive{this};
};
