/*
 * On basic.cancel-ok the consumer leaves its channel first; then the cancel callback runs, or
 * plain success without one.
 */
#include "amqp/channel/deferred_cancel.h"

#include "amqp/channel/channel_impl.h"

namespace AMQP {

const std::shared_ptr<Deferred> &DeferredCancel::reportSuccess(const std::string &consumerTag)
{
    _channel->uninstall(consumerTag);
    if (!_cancelCallback) return Deferred::reportSuccess();
    _cancelCallback(consumerTag);
    return _next;
}

}
