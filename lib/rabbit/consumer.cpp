#include "rabbit/consumer.h"

#include <algorithm>
#include <new>
#include <string_view>

#include "amqp/channel/deferred_cancel.h"
#include "amqp/channel/deferred_consumer.h"
#include "amqp/channel/deferred_queue.h"
#include "amqp/channel/flags.h"
#include "amqp/fields/message.h"

namespace Zorvane::Rabbit {

uint16_t Consumer::prefetchCount(unsigned long prefetch)
{
    // the low 16 bits of 65536 would be 0, which the broker reads as no limit
    return static_cast<uint16_t>(prefetch > maxPrefetch ? maxPrefetch : prefetch);
}

Consumer::Consumer(AMQP::TcpConnection *connection, Handler *handler) : _channel(connection), _handler(handler)
{
    // an unusable channel calls this at once; the consumer is whole by now
    _channel.onError([this, monitor = _monitor](const char *message) {
        if (monitor.valid()) onError(message);
    });
}

Consumer::Consumer(AMQP::TcpConnection *connection, unsigned long prefetch, Handler *handler)
    : Consumer(connection, handler)
{
    qos(prefetch);
}

Consumer::Consumer(AMQP::TcpConnection *connection, const std::string &queue, unsigned long prefetch, Handler *handler,
                   const std::string &exchange)
    : Consumer(connection, prefetch, handler)
{
    require(exchange);
    consume(queue);
}

Consumer::Consumer(AMQP::TcpConnection *connection, const std::string &queue, Handler *handler)
    : Consumer(connection, handler)
{
    consume(queue);
}

Consumer::Consumer(AMQP::TcpConnection *connection, const Endpoint &endpoint, unsigned long prefetch, Handler *handler,
                   const std::string &exchange)
    : Consumer(connection, prefetch, handler)
{
    require(exchange);
    consume(endpoint);
}

Consumer::Consumer(AMQP::TcpConnection *connection, const Endpoint &endpoint, Handler *handler)
    : Consumer(connection, handler)
{
    consume(endpoint);
}

Consumer::~Consumer()
{
    // what was settled goes out before the channel closes and the broker
    // delivers what it still holds again; results that report later find
    // the monitor invalid
    flush();
}

void Consumer::qos(unsigned long prefetch) { _channel.setQos(prefetchCount(prefetch), false); }

void Consumer::require(const std::string &exchange)
{
    // a declare of the default exchange, even a passive one, is refused by the broker
    if (exchange.empty()) return;
    _channel.declareExchange(exchange, AMQP::fanout, AMQP::passive);
}

void Consumer::consume(const std::string &queue)
{
    if (_queue.empty() && !_private) _queue = queue;
    _channel.consume(queue)
        .onSuccess([this, monitor = _monitor](const std::string &tag) {
            if (monitor.valid()) onStarted(tag);
        })
        .onReceived([this, monitor = _monitor](const AMQP::Message &message, uint64_t deliveryTag, bool redelivered) {
            if (monitor.valid()) onReceived(message, deliveryTag, redelivered);
        })
        .onUnheldData([this, monitor = _monitor](uint64_t offset, const char *piece, size_t size) {
            if (!monitor.valid()) return;
            if (offset == 0) _unheld = DeliveryTries::Digest();
            _unheld.add(std::string_view(piece, size));
        })
        .onUnheld([this, monitor = _monitor](const AMQP::Message &message, uint64_t deliveryTag, bool redelivered) {
            if (monitor.valid()) onUnheld(message, deliveryTag, redelivered);
        })
        .onCancelled([this, monitor = _monitor, queue](const std::string &) {
            if (monitor.valid()) onCancelled(queue);
        });
}

void Consumer::consume(const Endpoint &endpoint)
{
    if (!endpoint.separated()) return consume(endpoint.queue());
    // exclusive and deleted with its last subscription: never subscribed to again
    _private = true;
    _channel.declareQueue("", AMQP::exclusive | AMQP::autodelete)
        .onSuccess([this, monitor = _monitor, exchange = endpoint.exchange(),
                    routingKey = endpoint.routingKey()](const std::string &name, uint32_t, uint32_t) {
            if (!monitor.valid()) return;
            // the channel sends the consume only after the bind was confirmed
            _channel.bindQueue(exchange, name, routingKey);
            consume(name);
        });
}

void Consumer::ack(unsigned long deliveryTag)
{
    _acked += 1;
    settle(deliveryTag, DeliveryState::acked);
}

void Consumer::reject(unsigned long deliveryTag)
{
    _rejected += 1;
    settle(deliveryTag, DeliveryState::rejected);
}

void Consumer::discard(unsigned long deliveryTag)
{
    _rejected += 1;
    settle(deliveryTag, DeliveryState::discarded);
}

void Consumer::settle(uint64_t deliveryTag, DeliveryState settlement)
{
    // a settlement of a tag never handed out must not wrap the count around
    if (_active > 0) _active -= 1;
    Delivery *delivery = find(deliveryTag);
    if (delivery == nullptr || delivery->settlement != DeliveryState::open) {
        // not held, or settled twice: the broker answers that as the caller asked
        send(deliveryTag, settlement);
    } else {
        delivery->settlement = settlement;
        _settled.push_back(deliveryTag);
        if (_loop == nullptr) flush();
        else if (!_turn.running()) _turn.start(_loop);
    }
    if (_active == 0 && _state == State::draining) close();
}

Consumer::Delivery *Consumer::find(uint64_t deliveryTag)
{
    auto found = std::lower_bound(_deliveries.begin(), _deliveries.end(), deliveryTag,
                                  [](const Delivery &delivery, uint64_t tag) { return delivery.tag < tag; });
    return found != _deliveries.end() && found->tag == deliveryTag ? &*found : nullptr;
}

void Consumer::send(uint64_t deliveryTag, DeliveryState settlement)
{
    if (settlement == DeliveryState::rejected) _channel.reject(deliveryTag, AMQP::requeue);
    else if (settlement == DeliveryState::discarded) _channel.reject(deliveryTag);
    else _channel.ack(deliveryTag);
}

void Consumer::flush()
{
    if (_settled.empty()) return;
    // rejections first and one by one: the multiple acknowledgement may then
    // pass over them, as the broker no longer holds them
    for (uint64_t tag : _settled) {
        Delivery *delivery = find(tag);
        if (delivery == nullptr || !rejection(delivery->settlement)) continue;
        send(tag, delivery->settlement);
        delivery->settlement = DeliveryState::sent;
    }
    ackFront();
    for (uint64_t tag : _settled) {
        Delivery *delivery = find(tag);
        if (delivery == nullptr || delivery->settlement != DeliveryState::acked) continue;
        send(tag, DeliveryState::acked);
        delivery->settlement = DeliveryState::sent;
    }
    _settled.clear();
    while (!_deliveries.empty() && _deliveries.front().settlement == DeliveryState::sent) _deliveries.pop_front();
}

void Consumer::ackFront()
{
    // the run ends at the first delivery not yet settled; inside it every
    // delivery is acknowledged now or was settled by a frame of its own. It
    // also ends where the tags stop being unbroken: the acknowledgement
    // covers every tag below its own, and one that never reached the
    // handler is not settled by it.
    size_t run = 0;
    size_t acks = 0;
    uint64_t last = 0;
    for (const Delivery &delivery : _deliveries) {
        if (delivery.settlement == DeliveryState::open || rejection(delivery.settlement)) break;
        if (delivery.tag > _unbroken) break;
        if (delivery.settlement == DeliveryState::acked) {
            acks += 1;
            last = delivery.tag;
        }
        run += 1;
    }
    if (acks > 1) _channel.ack(last, AMQP::multiple);
    else if (acks == 1) _channel.ack(last);
    // let go once the acknowledgement is made: one that memory could not
    // frame leaves them held, to be acknowledged again
    _deliveries.erase(_deliveries.begin(), _deliveries.begin() + static_cast<std::ptrdiff_t>(run));
}

void Consumer::onPrepare()
{
    _turn.stop();
    if (_settled.empty()) return;
    try {
        flush();
    } catch (const std::bad_alloc &) {
        // A settlement that memory could not frame is not made: what it
        // settles stays held here, unsettled at the broker (which delivers
        // it again should the channel go), and goes at the next turn. No
        // kick: a loop short of memory waits for its next event to retry.
        _turn.start(_loop);
        return;
    }
    _kick.start(_loop);
}

void Consumer::onIdle() { _kick.stop(); }

void Consumer::stop()
{
    _stops += 1;
    // before consume-ok onStarted cancels; once cancelled there is nothing more to ask
    if (_state == State::consuming) return cancel();
    // a pause's cancel on its way ends the subscription as the stop's would; onPaused goes on from there
    if (_state != State::paused) return;
    _state = State::draining;
    if (_active == 0) close();
}

void Consumer::pause()
{
    if (_queue.empty()) return;
    _pause = true;
    // before consume-ok onStarted pauses
    if (_state != State::consuming || _stops > 0) return;
    _state = State::pausing;
    _channel.cancel(_tag).onSuccess([this, monitor = _monitor](const std::string &) {
        if (monitor.valid()) onPaused();
    });
}

void Consumer::resume()
{
    _pause = false;
    // while pausing, onPaused subscribes again
    if (_state != State::paused || _stops > 0) return;
    _state = State::subscribing;
    consume(_queue);
}

void Consumer::onPaused()
{
    _tag.clear();
    if (_state != State::pausing) return;
    if (_stops > 0) {
        _state = State::draining;
        if (_active == 0) close();
        return;
    }
    _state = State::paused;
    if (!_pause) resume();
}

void Consumer::cancel()
{
    if (_tag.empty()) return;
    _state = State::cancelling;
    _channel.cancel(_tag).onSuccess([this, monitor = _monitor](const std::string &tag) {
        if (monitor.valid()) onStopped(tag);
    });
}

void Consumer::close()
{
    if (_state == State::closing || _state == State::closed) return;
    _state = State::closing;
    // after a channel error nothing can be closed and onStopped does not follow
    if (!_channel.usable()) return;
    // the broker would deliver again what is settled but not yet sent
    flush();
    _channel.close().onSuccess([this, monitor = _monitor] {
        if (monitor.valid()) onClosed();
    });
}

void Consumer::onStarted(const std::string &tag)
{
    _tag = tag;
    if (_state != State::subscribing) return;
    _state = State::consuming;
    if (_stops > 0) return cancel();
    if (_pause) return pause();
    if (_subscribed) return;
    _subscribed = true;
    // may destroy this: last thing done
    _handler->onSubscribed(this);
}

void Consumer::onStopped(const std::string &)
{
    _tag.clear();
    if (_state != State::cancelling) return;
    _state = State::draining;
    if (_active == 0) close();
}

bool Consumer::take(uint64_t deliveryTag)
{
    _consumed += 1;
    // the broker numbers a channel's deliveries 1, 2, 3...: a tag skipped
    // went to nobody here, and no multiple acknowledgement may pass it
    if (deliveryTag == _unbroken + 1) _unbroken = deliveryTag;
    try {
        _deliveries.push_back({deliveryTag, DeliveryState::open});
    } catch (const std::bad_alloc &) {
        // not even its place could be had: back to the broker, handed to nobody
        _rejected += 1;
        send(deliveryTag, DeliveryState::rejected);
        return false;
    }
    _active += 1;
    return true;
}

void Consumer::dropped(uint64_t deliveryTag)
{
    // A handler that destroyed the consumer leaves it to the channel, whose close requeues it.
    Delivery *delivery = find(deliveryTag);
    if (delivery != nullptr && delivery->settlement == DeliveryState::open) reject(deliveryTag);
}

void Consumer::onReceived(const AMQP::Message &message, uint64_t deliveryTag, bool redelivered)
{
    if (!take(deliveryTag)) return;
    Event::Monitor monitor(this);
    try {
        // may destroy this
        _handler->onReceived(this, message, deliveryTag, redelivered);
    } catch (const std::bad_alloc &) {
        // the handler ran out of memory and kept nothing: the delivery goes back unless it was settled first
        if (monitor.valid()) dropped(deliveryTag);
    }
}

void Consumer::onUnheld(const AMQP::Message &message, uint64_t deliveryTag, bool redelivered)
{
    const DeliveryTries::Delivery delivery{_unheld.key(), redelivered};
    _unheld = DeliveryTries::Digest();
    if (!take(deliveryTag)) return;
    Event::Monitor monitor(this);
    try {
        // may destroy this
        _handler->onUnheld(this, message, deliveryTag, delivery);
    } catch (const std::bad_alloc &) {
        if (monitor.valid()) dropped(deliveryTag);
    }
}

void Consumer::onError(const char *message)
{
    if (_probing && _loop != nullptr) {
        // a virtual host being deleted closes the connection next, which names the cause better
        _reason = message;
        _grace.start(_loop);
        return;
    }
    // may destroy this: last thing done
    _handler->onError(this, message);
}

void Consumer::onExpired()
{
    std::string reason = std::move(_reason);
    // may destroy this: last thing done
    _handler->onError(this, reason.c_str());
}

void Consumer::onCancelled(const std::string &queue)
{
    // the broker ended the subscription itself: nothing more arrives, and a
    // service left waiting would idle on
    _tag.clear();
    // may destroy this: last thing done
    if (!_channel.usable()) return _handler->onError(this, cancelledByBroker);
    _probing = true;
    // Why is told by a passive declare: a deleted queue fails the channel
    // with the broker's NOT_FOUND, a virtual host being deleted closes the
    // connection with its reason, both through the channel's error; a queue
    // that is still there leaves the plain cancel.
    _channel.declareQueue(queue, AMQP::passive)
        .onSuccess([this, monitor = _monitor](const std::string &, uint32_t, uint32_t) {
            if (monitor.valid()) _handler->onError(this, cancelledByBroker);
        });
}

void Consumer::onClosed()
{
    _state = State::closed;
    // may destroy this: last thing done
    _handler->onStopped(this);
}

}
