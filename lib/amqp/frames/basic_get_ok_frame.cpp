/*
 * Encodes and decodes basic.get-ok and, on receipt, turns it into the start of a fetched message.
 * The channel's pending get is reported successful, which sets up a receiver. That receiver is
 * then given the exchange and routing key, so the header and body frames after it have somewhere
 * to go.
 */
#include "amqp/frames/basic_get_ok_frame.h"

#include "amqp/channel/channel_impl.h"
#include "amqp/channel/connection_impl.h"
#include "amqp/channel/deferred_receiver.h"
#include "amqp/fields/out_buffer.h"
#include "amqp/frames/argument_size.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 13;

}

// fixedSize is the 8-octet delivery tag, the octet of booleans and the 4-octet message count: 8 +
// 1 + 4 = 13.
BasicGetOKFrame::BasicGetOKFrame(uint16_t channel, uint64_t deliveryTag, bool redelivered, const std::string &exchange,
                                 const std::string &routingKey, uint32_t messageCount)
    : BasicFrame(channel, fixedSize + shortStringSize(exchange) + shortStringSize(routingKey)),
      _deliveryTag(deliveryTag), _bits(redelivered), _exchange(exchange), _routingKey(routingKey),
      _messageCount(messageCount)
{}

BasicGetOKFrame::BasicGetOKFrame(ReceivedFrame &frame)
    : BasicFrame(frame), _deliveryTag(frame.nextUint64()), _bits(frame), _exchange(frame), _routingKey(frame),
      _messageCount(frame.nextUint32())
{}

void BasicGetOKFrame::fill(OutBuffer &buffer) const
{
    BasicFrame::fill(buffer);
    buffer.add(_deliveryTag);
    _bits.fill(buffer);
    _exchange.fill(buffer);
    _routingKey.fill(buffer);
    buffer.add(_messageCount);
}

bool BasicGetOKFrame::process(ConnectionImpl *connection)
{
    auto channel = connection->channel(this->channel());
    if (!channel) return false;
    // the pending get makes itself the channel's receiver
    channel->reportSuccess(messageCount(), deliveryTag(), redelivered());
    // Read only after the report, so it is the receiver that the report just installed.
    DeferredReceiver *receiver = channel->receiver();
    if (receiver == nullptr) return false;
    receiver->initialize(exchange(), routingKey());
    return true;
}

}
