/*
 * Passes the broker's publisher confirms to the ack and nack callbacks; without a callback the
 * frame is dropped.
 */
#include "amqp/channel/deferred_confirm.h"

#include "amqp/frames/basic_ack_frame.h"
#include "amqp/frames/basic_nack_frame.h"

namespace AMQP {

void DeferredConfirm::process(BasicAckFrame &frame)
{
    if (_ackCallback) _ackCallback(frame.deliveryTag(), frame.multiple());
}

void DeferredConfirm::process(BasicNackFrame &frame)
{
    if (_nackCallback) _nackCallback(frame.deliveryTag(), frame.multiple(), frame.requeue());
}

}
