#include "amqp/frames/basic_publish_frame.h"

#include <utility>

#include "amqp/fields/out_buffer.h"
#include "amqp/frames/argument_size.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 3;

uint32_t checkedSize(std::string_view name)
{
    checkStringLength<Uint8Field>(name.size());
    return static_cast<uint32_t>(1 + name.size());
}

}

BasicPublishFrame::BasicPublishFrame(Borrow, uint16_t channel, std::string_view exchange, std::string_view routingKey,
                                     bool mandatory, bool immediate)
    : BasicFrame(channel, fixedSize + checkedSize(exchange) + checkedSize(routingKey)), _exchange(exchange),
      _routingKey(routingKey), _bits(mandatory, immediate)
{}

BasicPublishFrame::BasicPublishFrame(uint16_t channel, std::string exchange, std::string routingKey, bool mandatory,
                                     bool immediate)
    : BasicPublishFrame(Borrow{}, channel, exchange, routingKey, mandatory, immediate)
{
    // the views move with the strings' bytes, except where short strings
    // live inside the objects: set again once they are in place
    _ownedExchange = std::move(exchange);
    _ownedRoutingKey = std::move(routingKey);
    _exchange = _ownedExchange;
    _routingKey = _ownedRoutingKey;
}

BasicPublishFrame::BasicPublishFrame(ReceivedFrame &frame)
    : BasicFrame(frame), _ticket(frame.nextUint16()), _ownedExchange(ShortStringField(frame).take()),
      _ownedRoutingKey(ShortStringField(frame).take()), _exchange(_ownedExchange), _routingKey(_ownedRoutingKey),
      _bits(frame)
{}

void BasicPublishFrame::fill(OutBuffer &buffer) const
{
    BasicFrame::fill(buffer);
    buffer.add(_ticket);
    fillShortString(buffer, _exchange);
    fillShortString(buffer, _routingKey);
    _bits.fill(buffer);
}
}
