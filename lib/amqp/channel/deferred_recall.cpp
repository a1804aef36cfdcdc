/*
 * Receives messages the broker returned. basic.return makes the recall its channel's receiver and
 * reports code and text; completion hands the assembled message over and clears the receiver.
 */
#include "amqp/channel/deferred_recall.h"

#include "amqp/channel/channel_impl.h"
#include "amqp/channel/monitor.h"
#include "amqp/frames/basic_return_frame.h"

namespace AMQP {

void DeferredRecall::process(BasicReturnFrame &frame)
{
    // Locked first so the recall stays alive while it is installed and its callbacks run.
    auto self = lock();
    _channel->install(self);
    _code = static_cast<int16_t>(frame.replyCode());
    _description = frame.replyText();
    if (_returnCallback) _returnCallback(_code, _description);
    begin(frame.exchange(), frame.routingKey());
    if (_messageCallback) _message.construct(frame.exchange(), frame.routingKey());
}

void DeferredRecall::complete()
{
    Monitor monitor(_channel);
    if (_message && _messageCallback) _messageCallback(*_message, _code, _description);
    if (_completeCallback) _completeCallback();
    _message.reset();
    _description.clear();
    // The receiver is cleared only while the monitor still finds the channel valid after the
    // callbacks.
    if (monitor.valid()) _channel->install(std::shared_ptr<DeferredReceiver>());
}

}
