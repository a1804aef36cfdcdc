#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "amqp/transport/tcp_channel.h"
#include "amqp/transport/tcp_connection.h"
#include "event/idle_watcher.h"
#include "event/prepare_watcher.h"
#include "event/shared_monitor.h"
#include "event/timer_watcher.h"
#include "event/watchable.h"
#include "rabbit/delivery_tries.h"
#include "rabbit/endpoint.h"

namespace AMQP {
class Message;
}

namespace Zorvane::Rabbit {

/**
 *  Consumes one queue on a channel of its own, hands every delivery to its
 *  handler and settles deliveries when the owner asks, counting all of it.
 *  stop() cancels the subscription (as soon as the broker confirmed it),
 *  waits until every delivery handed out was acknowledged or rejected,
 *  closes the channel and then tells the handler onStopped.
 *
 *  Settlements made during one turn of the loop given to settleEachTurn go
 *  to the broker together before the loop waits again: rejections one by
 *  one, then one acknowledgement with the multiple flag for the run of
 *  settled deliveries that starts at the lowest one the broker still holds,
 *  then single acknowledgements for the rest. A multiple acknowledgement
 *  never covers an unsettled or rejected delivery, nor a tag of the channel
 *  that never reached the consumer (one the client could not hand over, or
 *  a basic.get of the owner's on the channel): past such a gap, every
 *  acknowledgement is single. Without a loop every settlement is sent at
 *  once.
 *
 *  Owned by its user; owns its channel. The connection and the handler
 *  belong to the owner and must outlive it. Results of the channel may
 *  report after the consumer is gone (the channel lives until the broker
 *  confirmed its close): they are dropped then. Every call into the
 *  handler is the last thing the consumer does, so the handler may destroy
 *  the consumer (or its owner) from inside any of them. Loop thread only.
 */
class Consumer : private Event::Watchable,
                 private Event::PrepareHandler,
                 private Event::IdleHandler,
                 private Event::TimerHandler
{
public:
    /**
     *  Told of the subscription, of deliveries, of the end of an orderly
     *  stop and of channel failures. Not owned by the consumer.
     */
    class Handler
    {
    public:
        /**
         *  a delivery; settle it later through ack or reject. A handler that
         *  throws std::bad_alloc is taken to have kept nothing: the consumer
         *  rejects the delivery with requeue unless it was settled first.
         */
        virtual void onReceived(Consumer *consumer, const AMQP::Message &message, unsigned long deliveryTag,
                                bool redelivered) = 0;
        /**
         *  a delivery whose body memory could not hold: the message tells its
         *  names, properties and size (bodySize()), and has no body; who it
         *  is comes with it (its body's key, made of the pieces as they
         *  passed, and the broker's redelivered flag), so that its returns
         *  are counted as those of a body held. Settled and guarded as
         *  onReceived's.
         */
        virtual void onUnheld(Consumer *consumer, const AMQP::Message &message, unsigned long deliveryTag,
                              const DeliveryTries::Delivery &delivery) = 0;
        /** the stop is complete: the subscription is cancelled, every delivery settled, the channel closed */
        virtual void onStopped(Consumer *consumer) = 0;
        /**
         *  the channel failed (the AMQP client's text; it sends nothing from
         *  now on), or the broker cancelled the subscription: with the
         *  broker's NOT_FOUND when the queue is gone, else cancelledByBroker.
         *  A virtual host being deleted takes its queues first and closes
         *  the connection after them: with a loop (settleEachTurn) the
         *  NOT_FOUND waits up to cancelGrace seconds for that close, which
         *  the connection's handler then reports instead.
         */
        virtual void onError(Consumer *consumer, const char *message) = 0;
        /**
         *  the broker confirmed the subscription, and so before it the
         *  exchange named at construction; not told when a stop came first
         */
        virtual void onSubscribed(Consumer * /* consumer */) {}

    protected:
        ~Handler() = default;
    };

    /** the error a handler hears when the broker cancels the subscription (its queue was deleted) */
    static constexpr const char *cancelledByBroker = "consumer cancelled by the broker";

    /** seconds a queue's NOT_FOUND after a cancel waits for the connection's close */
    static constexpr double cancelGrace = 5.;

    /** the largest prefetch count the protocol carries (16 bits) */
    static constexpr unsigned long maxPrefetch = 65535;

    /** the prefetch count sent for a wanted one: 0 stays 0 (no limit), larger values are clamped to 65535 */
    static uint16_t prefetchCount(unsigned long prefetch);

    // Each opens the channel (throws std::runtime_error when the connection
    // cannot open one), then sets the prefetch and subscribes as named. A
    // named exchange (the one the owner publishes to) is first declared
    // passively: when it is missing, the channel fails with the broker's
    // reason (onError) before anything was delivered.
    Consumer(AMQP::TcpConnection *connection, Handler *handler);
    Consumer(AMQP::TcpConnection *connection, unsigned long prefetch, Handler *handler);
    Consumer(AMQP::TcpConnection *connection, const std::string &queue, unsigned long prefetch, Handler *handler,
             const std::string &exchange = std::string());
    Consumer(AMQP::TcpConnection *connection, const std::string &queue, Handler *handler);
    Consumer(AMQP::TcpConnection *connection, const Endpoint &endpoint, unsigned long prefetch, Handler *handler,
             const std::string &exchange = std::string());
    Consumer(AMQP::TcpConnection *connection, const Endpoint &endpoint, Handler *handler);
    Consumer(const Consumer &) = delete;
    Consumer &operator=(const Consumer &) = delete;
    virtual ~Consumer();

    /**
     *  Gathers the settlements of each turn of the loop (the connection's
     *  loop) into as few frames as it may; the counters still count
     *  deliveries. Call it once, before the first settlement.
     */
    void settleEachTurn(struct ev_loop *loop) { _loop = loop; }

    /** basic.qos of prefetchCount(prefetch) for each consumer of the channel */
    void qos(unsigned long prefetch);

    /**
     *  a passive declare of the exchange: the channel sends what follows only
     *  once the broker confirmed that it exists, and fails when it does not;
     *  the default exchange (empty name) always exists and is not asked for
     */
    void require(const std::string &exchange);

    /** subscribes to the queue; deliveries must be settled */
    void consume(const std::string &queue);
    /** a queue by name, or a private queue the broker names, bound to the exchange with the routing key */
    void consume(const Endpoint &endpoint);

    /** settles one delivery; after a stop, the last settlement closes the channel */
    void ack(unsigned long deliveryTag);
    /** rejects one delivery; the broker delivers it again */
    void reject(unsigned long deliveryTag);
    /**
     *  rejects one delivery for good, counted as a rejection: the broker
     *  dead-letters it where its queue names a dead-letter exchange (an
     *  argument or a policy), and drops it where none is named
     */
    void discard(unsigned long deliveryTag);
    /** sends the settlements gathered so far (the loop's turn does it by itself) */
    void flush();

    /**
     *  Starts the orderly stop. Repeating it is harmless: the subscription is
     *  cancelled once, the channel closed once, onStopped told once.
     */
    void stop();
    /** basic.cancel of the subscription; cancel-ok empties the tag */
    void cancel();
    /**
     *  Takes no more deliveries until resume(): the subscription is
     *  cancelled (what the broker sent before the cancel still arrives and
     *  is handed out), the deliveries held stay as they are. A queue named
     *  by the broker is deleted with its last subscription: a consumer of
     *  an exchange is not paused. A stop while paused ends as usual.
     */
    void pause();
    /** subscribes again after pause(); onSubscribed is not told again */
    void resume();
    /** whether pause() holds the subscription off */
    bool paused() const { return _pause; }
    /** closes the channel; close-ok tells the handler onStopped */
    void close();

    uint64_t active() const { return _active; }
    uint64_t consumed() const { return _consumed; }
    uint64_t acked() const { return _acked; }
    uint64_t rejected() const { return _rejected; }
    uint64_t stops() const { return _stops; }
    /** the broker's consumer tag while subscribed, else empty */
    const std::string &tag() const { return _tag; }

    /** the consumer's channel, on which its owner may also publish */
    AMQP::TcpChannel &channel() { return _channel; }

private:
    // pausing: a pause's cancel is on its way; paused: it is confirmed, the tag is empty
    enum class State { subscribing, consuming, pausing, paused, cancelling, draining, closing, closed };

    // where a delivery handed out stands; sent ones only wait to leave the front
    enum class DeliveryState { open, acked, rejected, discarded, sent };
    struct Delivery
    {
        uint64_t tag;
        DeliveryState settlement;
    };
    // settled by a reject frame of its own, with or without requeue
    static bool rejection(DeliveryState settlement)
    {
        return settlement == DeliveryState::rejected || settlement == DeliveryState::discarded;
    }

    void onStarted(const std::string &tag);
    void onStopped(const std::string &tag);
    // the cancel of a pause was confirmed
    void onPaused();
    void onReceived(const AMQP::Message &message, uint64_t deliveryTag, bool redelivered);
    // a delivery whose body memory could not hold
    void onUnheld(const AMQP::Message &message, uint64_t deliveryTag, bool redelivered);
    // counts a delivery and holds its place; false when not even that could be had: rejected, handed to nobody
    bool take(uint64_t deliveryTag);
    // the handler ran out of memory for the delivery and kept nothing: back unless it was settled
    void dropped(uint64_t deliveryTag);
    void onError(const char *message);
    // the broker cancelled the subscription of the queue
    void onCancelled(const std::string &queue);
    void onClosed();
    // records a settlement, sends it unless gathering, and closes a drained stop
    void settle(uint64_t deliveryTag, DeliveryState settlement);
    // the delivery handed out under the tag, null when none is held
    Delivery *find(uint64_t deliveryTag);
    // a settlement the consumer does not hold goes out at once, as the caller asked
    void send(uint64_t deliveryTag, DeliveryState settlement);
    // the multiple acknowledgement of the front run of settled deliveries
    void ackFront();
    void onPrepare() override;
    void onIdle() override;
    // the connection did not close within the grace: the queue's own failure is reported
    void onExpired() override;

    AMQP::TcpChannel _channel;
    Handler *_handler;
    uint64_t _active = 0;
    uint64_t _consumed = 0;
    uint64_t _rejected = 0;
    uint64_t _acked = 0;
    std::string _tag;
    uint64_t _stops = 0;
    State _state = State::subscribing;
    // the queue subscribed to, for a subscription again after a pause; empty for a queue the broker named
    std::string _queue;
    // a pause is wanted; the handler heard of the first subscription
    bool _pause = false;
    bool _subscribed = false;
    // a queue the broker named for a consumer of an exchange
    bool _private = false;
    // deliveries handed out that the broker still holds, in tag order
    std::deque<Delivery> _deliveries;
    // every delivery tag of the channel up to this one reached the consumer
    uint64_t _unbroken = 0;
    // tags settled since the last flush
    std::vector<uint64_t> _settled;
    // the key of the body under way that memory could not hold, made as its pieces pass
    DeliveryTries::Digest _unheld;
    struct ev_loop *_loop = nullptr;
    Event::PrepareWatcher _turn{this};
    // one more turn without waiting after a flush: a connection that writes
    // what it gathered once per turn may already have had this turn's write
    Event::IdleWatcher _kick{this};
    // the broker cancelled the subscription and a passive declare asks why
    bool _probing = false;
    // the failure that waits for the grace to end
    std::string _reason;
    Event::TimerWatcher _grace{this, cancelGrace};
    // for the channel's results, which may report after the consumer is gone
    Event::SharedMonitor _monitor{this};
};

}
