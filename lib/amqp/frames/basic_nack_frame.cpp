#include "amqp/frames/basic_nack_frame.h"
#include "amqp/channel_impl.h"
#include "amqp/connection_impl.h"
#include "amqp/deferred_confirm.h"
#include "amqp/frames/argument_size.h"
#include "amqp/out_buffer.h"
#include "amqp/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 9;

}

BasicNackFrame::BasicNackFrame(uint16_t channel, uint64_t deliveryTag, bool multiple, bool requeue)
    : BasicFrame(channel, fixedSize), _deliveryTag(deliveryTag), _bits(multiple, requeue)
{
}

BasicNackFrame::BasicNackFrame(ReceivedFrame &frame)
    : BasicFrame(frame), _deliveryTag(frame.nextUint64()), _bits(frame)
{
}

void BasicNackFrame::fill(OutBuffer &buffer) const
{
    BasicFrame::fill(buffer);
    buffer.add(_deliveryTag);
    _bits.fill(buffer);
}

bool BasicNackFrame::process(ConnectionImpl *connection)
{
    auto channel = connection->channel(this->channel());
    if (!channel) return false;
    DeferredConfirm *confirm = channel->confirm();
    if (confirm == nullptr) return false;
    confirm->process(*this);
    return true;
}

}
