#include "amqp/channel/deferred_ext_receiver.h"

#include <new>
#include <utility>

#include "amqp/channel/channel_impl.h"
#include "amqp/channel/flags.h"
#include "amqp/channel/monitor.h"

namespace AMQP {

void DeferredExtReceiver::initialize(std::string exchange, std::string routingKey)
{
    // the begin callback sees the names before they move into the message
    begin(exchange, routingKey);
    if (_messageCallback) _message.construct(std::move(exchange), std::move(routingKey));
}

void DeferredExtReceiver::complete()
{
    Monitor monitor(_channel);
    const bool unheld = _message && _message->forgone();
    if (unheld && !_unheldCallback) {
        // nobody can judge it: requeued, so that it comes again when memory allows
        _message.reset();
        if (_acknowledged) _channel->reject(_deliveryTag, requeue);
        if (monitor.valid()) _channel->install(std::shared_ptr<DeferredReceiver>());
        return;
    }
    ChannelImpl::Handing previous = _channel->hand(_deliveryTag);
    bool failed = false;
    try {
        if (unheld) _unheldCallback(*_message, _deliveryTag, _redelivered);
        else if (_message && _messageCallback) _messageCallback(*_message, _deliveryTag, _redelivered);
        if (_completeCallback) _completeCallback(_deliveryTag, _redelivered);
    } catch (const std::bad_alloc &) {
        // the callbacks could not take it for want of memory: the broker
        // delivers it again, unless they settled it before they gave up
        failed = true;
    }
    _message.reset();
    if (!monitor.valid()) return;
    bool settled = _channel->handed(previous);
    if (failed && !settled && _acknowledged) _channel->reject(_deliveryTag, requeue);
    if (monitor.valid()) _channel->install(std::shared_ptr<DeferredReceiver>());
}

}
