#pragma once
#include <memory>
#include <string>

#include "amqp/channel/channel_impl.h"
#include "amqp/channel/deferred_cancel.h"
#include "amqp/channel/deferred_confirm.h"
#include "amqp/channel/deferred_consumer.h"
#include "amqp/channel/deferred_delete.h"
#include "amqp/channel/deferred_get.h"
#include "amqp/channel/deferred_queue.h"
#include "amqp/channel/deferred_recall.h"
#include "amqp/channel/flags.h"
#include "amqp/fields/table.h"

namespace AMQP {

class Connection;
class Envelope;

// The handle of one channel, held by its user. Shares its ChannelImpl with
// the connection's channel map, so the channel lives on after the handle
// until the broker confirmed the close. Destroying the handle closes the
// channel.
class Channel
{
public:
    // Throws the standard runtime error when the connection is not usable
    // or has no free channel id.
    explicit Channel(Connection *connection);
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;
    virtual ~Channel();

    void onReady(ChannelImpl::ReadyCallback callback) { _implementation->onReady(std::move(callback)); }
    void onError(ChannelImpl::ErrorCallback callback) { _implementation->onError(std::move(callback)); }
    bool usable() const { return _implementation->usable(); }
    uint16_t id() const { return _implementation->id(); }
    bool waiting() const { return _implementation->waiting(); }

    Deferred &declareExchange(const std::string &name, ExchangeType type = fanout, int flags = 0,
                              const Table &arguments = {})
    {
        return _implementation->declareExchange(name, type, flags, arguments);
    }
    Deferred &removeExchange(const std::string &name, int flags = 0)
    {
        return _implementation->removeExchange(name, flags);
    }
    Deferred &bindExchange(const std::string &source, const std::string &target, const std::string &routingKey,
                           const Table &arguments = {})
    {
        return _implementation->bindExchange(source, target, routingKey, arguments);
    }
    Deferred &unbindExchange(const std::string &source, const std::string &target, const std::string &routingKey,
                             const Table &arguments = {})
    {
        return _implementation->unbindExchange(source, target, routingKey, arguments);
    }
    DeferredQueue &declareQueue(const std::string &name, int flags = 0, const Table &arguments = {})
    {
        return _implementation->declareQueue(name, flags, arguments);
    }
    Deferred &bindQueue(const std::string &exchange, const std::string &queue, const std::string &routingKey,
                        const Table &arguments = {})
    {
        return _implementation->bindQueue(exchange, queue, routingKey, arguments);
    }
    Deferred &unbindQueue(const std::string &exchange, const std::string &queue, const std::string &routingKey,
                          const Table &arguments = {})
    {
        return _implementation->unbindQueue(exchange, queue, routingKey, arguments);
    }
    DeferredDelete &purgeQueue(const std::string &name) { return _implementation->purgeQueue(name); }
    DeferredDelete &removeQueue(const std::string &name, int flags = 0)
    {
        return _implementation->removeQueue(name, flags);
    }
    Deferred &setQos(uint16_t prefetchCount, bool global = false)
    {
        return _implementation->setQos(prefetchCount, global);
    }
    DeferredConsumer &consume(const std::string &queue, const std::string &tag = "", int flags = 0,
                              const Table &arguments = {})
    {
        return _implementation->consume(queue, tag, flags, arguments);
    }
    DeferredCancel &cancel(const std::string &tag) { return _implementation->cancel(tag); }
    DeferredGet &get(const std::string &queue, int flags = 0) { return _implementation->get(queue, flags); }
    Deferred &recover(int flags = 0) { return _implementation->recover(flags); }
    Deferred &pause() { return _implementation->pause(); }
    Deferred &resume() { return _implementation->resume(); }
    Deferred &startTransaction() { return _implementation->startTransaction(); }
    Deferred &commitTransaction() { return _implementation->commitTransaction(); }
    Deferred &rollbackTransaction() { return _implementation->rollbackTransaction(); }
    DeferredConfirm &confirmSelect() { return _implementation->confirmSelect(); }
    Deferred &close() { return _implementation->close(); }
    DeferredRecall &recall() { return _implementation->recall(); }

    bool publish(const std::string &exchange, const std::string &routingKey, const Envelope &envelope, int flags = 0)
    {
        return _implementation->publish(exchange, routingKey, envelope, flags);
    }
    // Made from a consumer's callback, an acknowledgement goes out when the
    // frames of that read are processed; one with the multiple flag for a
    // higher tag replaces the one before it, which it covers.
    bool ack(uint64_t deliveryTag, int flags = 0) { return _implementation->ack(deliveryTag, flags); }
    bool reject(uint64_t deliveryTag, int flags = 0) { return _implementation->reject(deliveryTag, flags); }

    // The shared state, for a Tagger that wraps this channel.
    const std::shared_ptr<ChannelImpl> &implementation() const { return _implementation; }

protected:
    std::shared_ptr<ChannelImpl> _implementation;
};

}
