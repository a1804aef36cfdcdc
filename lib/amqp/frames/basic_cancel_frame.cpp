/*
 * Builds, encodes, decodes and handles basic.cancel. The payload after the basic header is the
 * consumer tag and then one octet of bits, and its size is computed up front from them. A cancel
 * received from the broker is reported to the channel it names.
 */
#include "amqp/frames/basic_cancel_frame.h"

#include "amqp/channel/channel_impl.h"
#include "amqp/channel/connection_impl.h"
#include "amqp/fields/out_buffer.h"
#include "amqp/frames/argument_size.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 1;

}

BasicCancelFrame::BasicCancelFrame(uint16_t channel, const std::string &consumerTag, bool noWait)
    : BasicFrame(channel, fixedSize + shortStringSize(consumerTag)), _consumerTag(consumerTag), _bits(noWait)
{}

BasicCancelFrame::BasicCancelFrame(ReceivedFrame &frame) : BasicFrame(frame), _consumerTag(frame), _bits(frame) {}

void BasicCancelFrame::fill(OutBuffer &buffer) const
{
    // The order of these fills must match the decoding constructor's member order: tag, then bits.
    BasicFrame::fill(buffer);
    _consumerTag.fill(buffer);
    _bits.fill(buffer);
}

bool BasicCancelFrame::process(ConnectionImpl *connection)
{
    auto channel = connection->channel(this->channel());
    // A cancel for a channel this connection does not know is not handled and yields false.
    if (!channel) return false;
    // never answered, whatever its no-wait bit says
    channel->reportCancelled(consumerTag());
    return true;
}

}
