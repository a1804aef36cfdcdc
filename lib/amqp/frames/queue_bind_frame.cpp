/*
 * Builds, decodes and encodes a queue.bind method frame. The sending constructor sizes the payload
 * up front: 3 fixed octets (the 2-octet ticket, leaving one for the flag set), plus the
 * short-string widths of name, exchange and routing key, plus the table's width. Decoding and fill
 * both walk ticket, name, exchange, routing key, flags, arguments in that order.
 */
#include "amqp/frames/queue_bind_frame.h"

#include "amqp/fields/out_buffer.h"
#include "amqp/frames/argument_size.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 3;

}

QueueBindFrame::QueueBindFrame(uint16_t channel, const std::string &name, const std::string &exchange,
                               const std::string &routingKey, bool noWait, const Table &arguments)
    : QueueFrame(channel, fixedSize + shortStringSize(name) + shortStringSize(exchange) + shortStringSize(routingKey) +
                              tableSize(arguments)),
      _name(name), _exchange(exchange), _routingKey(routingKey), _bits(noWait), _arguments(arguments)
{}

// Member initializers run in declaration order, not list order; the header declares the members in
// wire order, so reordering them there would misread received frames.
QueueBindFrame::QueueBindFrame(ReceivedFrame &frame)
    : QueueFrame(frame), _ticket(frame.nextUint16()), _name(frame), _exchange(frame), _routingKey(frame), _bits(frame),
      _arguments(frame)
{}

void QueueBindFrame::fill(OutBuffer &buffer) const
{
    QueueFrame::fill(buffer);
    buffer.add(_ticket);
    _name.fill(buffer);
    _exchange.fill(buffer);
    _routingKey.fill(buffer);
    _bits.fill(buffer);
    _arguments.fill(buffer);
}

}
