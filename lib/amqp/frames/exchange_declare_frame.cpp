/*
 * Encodes and decodes exchange.declare as ticket, name, type, the five packed flags and the
 * arguments table, in the same order in the decoding constructor and in fill.
 */
#include "amqp/frames/exchange_declare_frame.h"

#include "amqp/fields/out_buffer.h"
#include "amqp/frames/argument_size.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 3;

}

// The size is fixedSize (2-octet ticket plus one flag octet) plus both short strings and the
// table, and must equal what fill writes. Flags are packed as bits 0 to 4 in argument order.
ExchangeDeclareFrame::ExchangeDeclareFrame(uint16_t channel, const std::string &name, const std::string &exchangeType,
                                           bool passive, bool durable, bool autoDelete, bool internal, bool noWait,
                                           const Table &arguments)
    : ExchangeFrame(channel, fixedSize + shortStringSize(name) + shortStringSize(exchangeType) + tableSize(arguments)),
      _name(name), _exchangeType(exchangeType), _bits(passive, durable, autoDelete, internal, noWait),
      _arguments(arguments)
{}

// Declaration order of the members drives the read order here, so moving a member declaration
// changes how frames decode.
ExchangeDeclareFrame::ExchangeDeclareFrame(ReceivedFrame &frame)
    : ExchangeFrame(frame), _ticket(frame.nextUint16()), _name(frame), _exchangeType(frame), _bits(frame),
      _arguments(frame)
{}

// Writes the ids through the base first, then each argument in the order the size was computed
// from.
void ExchangeDeclareFrame::fill(OutBuffer &buffer) const
{
    ExchangeFrame::fill(buffer);
    buffer.add(_ticket);
    _name.fill(buffer);
    _exchangeType.fill(buffer);
    _bits.fill(buffer);
    _arguments.fill(buffer);
}

}
