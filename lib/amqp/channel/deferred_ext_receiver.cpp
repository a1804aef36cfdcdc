#include "amqp/channel/deferred_ext_receiver.h"

#include "amqp/channel/channel_impl.h"
#include "amqp/channel/monitor.h"

namespace AMQP {

void DeferredExtReceiver::initialize(const std::string &exchange, const std::string &routingKey)
{
    DeferredReceiver::initialize(exchange, routingKey);
    if (_messageCallback) _message.construct(exchange, routingKey);
}

void DeferredExtReceiver::complete()
{
    Monitor monitor(_channel);
    if (_message && _messageCallback) _messageCallback(*_message, _deliveryTag, _redelivered);
    if (_completeCallback) _completeCallback(_deliveryTag, _redelivered);
    _message.reset();
    if (monitor.valid()) _channel->install(std::shared_ptr<DeferredReceiver>());
}

}
