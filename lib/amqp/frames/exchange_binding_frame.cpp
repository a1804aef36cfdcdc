/*
 * Encodes and decodes the arguments in one wire order: ticket, destination, source, routing key,
 * flags, table. The outgoing constructor computes the size from the same fields that fill writes,
 * so any field added to one must be added to both.
 */
#include "amqp/frames/exchange_binding_frame.h"

#include "amqp/fields/out_buffer.h"
#include "amqp/frames/argument_size.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 3;

}

// fixedSize covers the 2-octet ticket and the flag octet; noWait is the only flag, as bit 0, and
// the ticket keeps its default 0.
ExchangeBindingFrame::ExchangeBindingFrame(uint16_t channel, const std::string &destination, const std::string &source,
                                           const std::string &routingKey, bool noWait, const Table &arguments)
    : ExchangeFrame(channel, fixedSize + shortStringSize(destination) + shortStringSize(source) +
                                 shortStringSize(routingKey) + tableSize(arguments)),
      _destination(destination), _source(source), _routingKey(routingKey), _bits(noWait), _arguments(arguments)
{}

// Members initialize in declaration order, which is the wire order, so each field reads on from
// where the previous one left the frame's cursor.
ExchangeBindingFrame::ExchangeBindingFrame(ReceivedFrame &frame)
    : ExchangeFrame(frame), _ticket(frame.nextUint16()), _destination(frame), _source(frame), _routingKey(frame),
      _bits(frame), _arguments(frame)
{}

void ExchangeBindingFrame::fill(OutBuffer &buffer) const
{
    ExchangeFrame::fill(buffer);
    buffer.add(_ticket);
    _destination.fill(buffer);
    _source.fill(buffer);
    _routingKey.fill(buffer);
    _bits.fill(buffer);
    _arguments.fill(buffer);
}

}
