/*
 * Builds, encodes and dispatches basic.deliver. The sending constructor sizes the arguments up
 * front, and the receiving one decodes them in wire order. fill writes them back in that order.
 * process finds the consumer by tag while the received bytes are still alive.
 */
#include "amqp/frames/basic_deliver_frame.h"

#include "amqp/channel/deferred_consumer.h"
#include "amqp/fields/out_buffer.h"
#include "amqp/frames/argument_size.h"
#include "amqp/frames/received_frame.h"
#include "amqp/frames/receiver_lookup.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 9;

}

// fixedSize counts the 8-octet delivery tag and the octet of booleans. _ownedTag is declared
// before _consumerTag, so the view is taken of the copy once that copy exists.
BasicDeliverFrame::BasicDeliverFrame(uint16_t channel, const std::string &consumerTag, uint64_t deliveryTag,
                                     bool redelivered, const std::string &exchange, const std::string &routingKey)
    : BasicFrame(channel,
                 fixedSize + shortStringSize(consumerTag) + shortStringSize(exchange) + shortStringSize(routingKey)),
      _ownedTag(consumerTag), _consumerTag(_ownedTag), _deliveryTag(deliveryTag), _bits(redelivered),
      _exchange(exchange), _routingKey(routingKey)
{}

BasicDeliverFrame::BasicDeliverFrame(ReceivedFrame &frame)
    : BasicFrame(frame), _consumerTag(shortStringView(frame)), _deliveryTag(frame.nextUint64()), _bits(frame),
      _exchange(frame), _routingKey(frame)
{}

void BasicDeliverFrame::fill(OutBuffer &buffer) const
{
    BasicFrame::fill(buffer);
    fillShortString(buffer, _consumerTag);
    buffer.add(_deliveryTag);
    _bits.fill(buffer);
    _exchange.fill(buffer);
    _routingKey.fill(buffer);
}

bool BasicDeliverFrame::process(ConnectionImpl *connection)
{
    return handToChannel(connection, *this, [this](ChannelImpl &channel) { return channel.consumer(consumerTag()); });
}

}
