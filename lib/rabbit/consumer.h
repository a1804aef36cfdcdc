#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include "amqp/tcp_channel.h"
#include "amqp/tcp_connection.h"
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
 *  Owned by its user; owns its channel. The connection and the handler
 *  belong to the owner and must outlive it. Results of the channel may
 *  report after the consumer is gone (the channel lives until the broker
 *  confirmed its close): they are dropped then. Every call into the
 *  handler is the last thing the consumer does, so the handler may destroy
 *  the consumer (or its owner) from inside any of them. Loop thread only.
 */
class Consumer
{
public:
    /**
     *  Told of deliveries, of the end of an orderly stop and of channel
     *  failures. Not owned by the consumer.
     */
    class Handler
    {
    public:
        /** a delivery; settle it later through ack or reject */
        virtual void onReceived(Consumer *consumer, const AMQP::Message &message, unsigned long deliveryTag,
                                bool redelivered) = 0;
        /** the stop is complete: the subscription is cancelled, every delivery settled, the channel closed */
        virtual void onStopped(Consumer *consumer) = 0;
        /**
         *  the channel failed (the AMQP client's text; it sends nothing from
         *  now on), or the broker cancelled the subscription (cancelledByBroker)
         */
        virtual void onError(Consumer *consumer, const char *message) = 0;

    protected:
        ~Handler() = default;
    };

    /** the error a handler hears when the broker cancels the subscription (its queue was deleted) */
    static constexpr const char *cancelledByBroker = "consumer cancelled by the broker";

    /** the largest prefetch count the protocol carries (16 bits) */
    static constexpr unsigned long maxPrefetch = 65535;

    /** the prefetch count sent for a wanted one: 0 stays 0 (no limit), larger values are clamped to 65535 */
    static uint16_t prefetchCount(unsigned long prefetch);

    // Each opens the channel (throws std::runtime_error when the connection
    // cannot open one), then sets the prefetch and subscribes as named.
    Consumer(AMQP::TcpConnection *connection, Handler *handler);
    Consumer(AMQP::TcpConnection *connection, unsigned long prefetch, Handler *handler);
    Consumer(AMQP::TcpConnection *connection, const std::string &queue, unsigned long prefetch, Handler *handler);
    Consumer(AMQP::TcpConnection *connection, const std::string &queue, Handler *handler);
    Consumer(AMQP::TcpConnection *connection, const Endpoint &endpoint, unsigned long prefetch, Handler *handler);
    Consumer(AMQP::TcpConnection *connection, const Endpoint &endpoint, Handler *handler);
    Consumer(const Consumer &) = delete;
    Consumer &operator=(const Consumer &) = delete;
    virtual ~Consumer();

    /** basic.qos of prefetchCount(prefetch) for each consumer of the channel */
    void qos(unsigned long prefetch);

    /** subscribes to the queue; deliveries must be settled */
    void consume(const std::string &queue);
    /** a queue by name, or a private queue the broker names, bound to the exchange with the routing key */
    void consume(const Endpoint &endpoint);

    /** settles one delivery; after a stop, the last settlement closes the channel */
    void ack(unsigned long deliveryTag);
    /** rejects one delivery; the broker delivers it again */
    void reject(unsigned long deliveryTag);

    /**
     *  Starts the orderly stop. Repeating it is harmless: the subscription is
     *  cancelled once, the channel closed once, onStopped told once.
     */
    void stop();
    /** basic.cancel of the subscription; cancel-ok empties the tag */
    void cancel();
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
    enum class State { subscribing, consuming, cancelling, draining, closing, closed };

    // the consumer as the channel's results see it: null once it is destroyed
    using Self = std::shared_ptr<Consumer *>;

    void onStarted(const std::string &tag);
    void onStopped(const std::string &tag);
    void onReceived(const AMQP::Message &message, uint64_t deliveryTag, bool redelivered);
    void onError(const char *message);
    // the broker cancelled the subscription
    void onCancelled();
    void onClosed();
    // a delivery was settled
    void settled();

    AMQP::TcpChannel _channel;
    Handler *_handler;
    uint64_t _active = 0;
    uint64_t _consumed = 0;
    uint64_t _rejected = 0;
    uint64_t _acked = 0;
    std::string _tag;
    uint64_t _stops = 0;
    State _state = State::subscribing;
    Self _self;
};

}
