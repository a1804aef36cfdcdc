#include "rabbit/consumer.h"
#include "amqp/deferred_cancel.h"
#include "amqp/deferred_consumer.h"
#include "amqp/deferred_queue.h"
#include "amqp/flags.h"
#include "amqp/message.h"

namespace Zorvane::Rabbit {

uint16_t Consumer::prefetchCount(unsigned long prefetch)
{
    // the low 16 bits of 65536 would be 0, which the broker reads as no limit
    return static_cast<uint16_t>(prefetch > maxPrefetch ? maxPrefetch : prefetch);
}

Consumer::Consumer(AMQP::TcpConnection *connection, Handler *handler)
    : _channel(connection), _handler(handler), _self(std::make_shared<Consumer *>(this))
{
    Self self = _self;
    // an unusable channel calls this at once; the consumer is whole by now
    _channel.onError([self](const char *message) {
        if (*self != nullptr) (*self)->onError(message);
    });
}

Consumer::Consumer(AMQP::TcpConnection *connection, unsigned long prefetch, Handler *handler)
    : Consumer(connection, handler)
{
    qos(prefetch);
}

Consumer::Consumer(AMQP::TcpConnection *connection, const std::string &queue, unsigned long prefetch, Handler *handler)
    : Consumer(connection, prefetch, handler)
{
    consume(queue);
}

Consumer::Consumer(AMQP::TcpConnection *connection, const std::string &queue, Handler *handler)
    : Consumer(connection, handler)
{
    consume(queue);
}

Consumer::Consumer(AMQP::TcpConnection *connection, const Endpoint &endpoint, unsigned long prefetch, Handler *handler)
    : Consumer(connection, prefetch, handler)
{
    consume(endpoint);
}

Consumer::Consumer(AMQP::TcpConnection *connection, const Endpoint &endpoint, Handler *handler)
    : Consumer(connection, handler)
{
    consume(endpoint);
}

Consumer::~Consumer()
{
    // results that report later find nobody; the channel closes itself
    *_self = nullptr;
}

void Consumer::qos(unsigned long prefetch) { _channel.setQos(prefetchCount(prefetch), false); }

void Consumer::consume(const std::string &queue)
{
    Self self = _self;
    _channel.consume(queue)
        .onSuccess([self](const std::string &tag) {
            if (*self != nullptr) (*self)->onStarted(tag);
        })
        .onReceived([self](const AMQP::Message &message, uint64_t deliveryTag, bool redelivered) {
            if (*self != nullptr) (*self)->onReceived(message, deliveryTag, redelivered);
        })
        .onCancelled([self](const std::string &) {
            if (*self != nullptr) (*self)->onCancelled();
        });
}

void Consumer::consume(const Endpoint &endpoint)
{
    if (!endpoint.separated()) return consume(endpoint.queue());
    Self self = _self;
    _channel.declareQueue("", AMQP::exclusive | AMQP::autodelete)
        .onSuccess([self, exchange = endpoint.exchange(), routingKey = endpoint.routingKey()](const std::string &name,
                                                                                              uint32_t, uint32_t) {
            Consumer *consumer = *self;
            if (consumer == nullptr) return;
            // the channel sends the consume only after the bind was confirmed
            consumer->_channel.bindQueue(exchange, name, routingKey);
            consumer->consume(name);
        });
}

void Consumer::ack(unsigned long deliveryTag)
{
    _acked += 1;
    _channel.ack(deliveryTag);
    settled();
}

void Consumer::reject(unsigned long deliveryTag)
{
    _rejected += 1;
    _channel.reject(deliveryTag, AMQP::requeue);
    settled();
}

void Consumer::settled()
{
    // a settlement of a tag never handed out must not wrap the count around
    if (_active > 0) _active -= 1;
    if (_active == 0 && _state == State::draining) close();
}

void Consumer::stop()
{
    _stops += 1;
    // before consume-ok onStarted cancels; once cancelled there is nothing more to ask
    if (_state == State::consuming) cancel();
}

void Consumer::cancel()
{
    if (_tag.empty()) return;
    _state = State::cancelling;
    Self self = _self;
    _channel.cancel(_tag).onSuccess([self](const std::string &tag) {
        if (*self != nullptr) (*self)->onStopped(tag);
    });
}

void Consumer::close()
{
    if (_state == State::closing || _state == State::closed) return;
    _state = State::closing;
    // after a channel error nothing can be closed and onStopped does not follow
    if (!_channel.usable()) return;
    Self self = _self;
    _channel.close().onSuccess([self] {
        if (*self != nullptr) (*self)->onClosed();
    });
}

void Consumer::onStarted(const std::string &tag)
{
    _tag = tag;
    if (_state != State::subscribing) return;
    _state = State::consuming;
    if (_stops > 0) cancel();
}

void Consumer::onStopped(const std::string &)
{
    _tag.clear();
    if (_state != State::cancelling) return;
    _state = State::draining;
    if (_active == 0) close();
}

void Consumer::onReceived(const AMQP::Message &message, uint64_t deliveryTag, bool redelivered)
{
    _consumed += 1;
    _active += 1;
    // may destroy this: last thing done
    _handler->onReceived(this, message, deliveryTag, redelivered);
}

void Consumer::onError(const char *message)
{
    // may destroy this: last thing done
    _handler->onError(this, message);
}

void Consumer::onCancelled()
{
    // the broker ended the subscription itself (its queue was deleted, for
    // one): nothing more arrives, and a service left waiting would idle on
    _tag.clear();
    // may destroy this: last thing done
    _handler->onError(this, cancelledByBroker);
}

void Consumer::onClosed()
{
    _state = State::closed;
    // may destroy this: last thing done
    _handler->onStopped(this);
}

}
