#include "amqp/channel/deferred_ext_receiver.h"

#include <utility>

#include "amqp/channel/channel_impl.h"
#include "amqp/channel/flags.h"
#include "amqp/channel/monitor.h"

namespace AMQP {

void DeferredExtReceiver::initialize(std::string exchange, std::string routingKey)
{
    // the begin callback sees the names before they move into the message
    begin(exchange, routingKey);
    _unheld = false;
    if (_messageCallback) _message.construct(std::move(exchange), std::move(routingKey));
}

void DeferredExtReceiver::complete()
{
    Monitor monitor(_channel);
    if (_unheld) {
        // nobody saw it: requeued, so that it comes again when memory allows
        _unheld = false;
        if (_acknowledged) _channel->reject(_deliveryTag, requeue);
        if (monitor.valid()) _channel->install(std::shared_ptr<DeferredReceiver>());
        return;
    }
    if (_message && _messageCallback) _messageCallback(*_message, _deliveryTag, _redelivered);
    if (_completeCallback) _completeCallback(_deliveryTag, _redelivered);
    _message.reset();
    if (monitor.valid()) _channel->install(std::shared_ptr<DeferredReceiver>());
}

}
