/*
 * Builds, decodes and encodes queue.unbind. With no flags, the fixed part is only the 2-octet
 * ticket, so the payload is 2 octets plus the short-string widths of name, exchange and routing
 * key plus the table's width. Decoding and fill walk ticket, name, exchange, routing key,
 * arguments, the same order the members are declared in, which the receiving constructor's
 * initializers rely on.
 */
#include "amqp/frames/queue_unbind_frame.h"

#include "amqp/fields/out_buffer.h"
#include "amqp/frames/argument_size.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 2;

}

QueueUnbindFrame::QueueUnbindFrame(uint16_t channel, const std::string &name, const std::string &exchange,
                                   const std::string &routingKey, const Table &arguments)
    : QueueFrame(channel, fixedSize + shortStringSize(name) + shortStringSize(exchange) + shortStringSize(routingKey) +
                              tableSize(arguments)),
      _name(name), _exchange(exchange), _routingKey(routingKey), _arguments(arguments)
{}

QueueUnbindFrame::QueueUnbindFrame(ReceivedFrame &frame)
    : QueueFrame(frame), _ticket(frame.nextUint16()), _name(frame), _exchange(frame), _routingKey(frame),
      _arguments(frame)
{}

void QueueUnbindFrame::fill(OutBuffer &buffer) const
{
    QueueFrame::fill(buffer);
    buffer.add(_ticket);
    _name.fill(buffer);
    _exchange.fill(buffer);
    _routingKey.fill(buffer);
    _arguments.fill(buffer);
}

}
