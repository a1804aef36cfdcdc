#include "amqp/frames/basic_publish_frame.h"

#include "amqp/fields/out_buffer.h"
#include "amqp/frames/argument_size.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 3;

}

BasicPublishFrame::BasicPublishFrame(uint16_t channel, const std::string &exchange, const std::string &routingKey,
                                     bool mandatory, bool immediate)
    : BasicFrame(channel, fixedSize + shortStringSize(exchange) + shortStringSize(routingKey)), _exchange(exchange),
      _routingKey(routingKey), _bits(mandatory, immediate)
{}

BasicPublishFrame::BasicPublishFrame(ReceivedFrame &frame)
    : BasicFrame(frame), _ticket(frame.nextUint16()), _exchange(frame), _routingKey(frame), _bits(frame)
{}

void BasicPublishFrame::fill(OutBuffer &buffer) const
{
    BasicFrame::fill(buffer);
    buffer.add(_ticket);
    _exchange.fill(buffer);
    _routingKey.fill(buffer);
    _bits.fill(buffer);
}

}
