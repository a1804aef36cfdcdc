/*
 * Encodes and decodes exchange.delete as ticket, name, then flags with ifUnused as bit 0 and
 * noWait as bit 1; it has no table, so its size is fixedSize plus the name alone.
 */
#include "amqp/frames/exchange_delete_frame.h"

#include "amqp/fields/out_buffer.h"
#include "amqp/frames/argument_size.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 3;

}

ExchangeDeleteFrame::ExchangeDeleteFrame(uint16_t channel, const std::string &name, bool ifUnused, bool noWait)
    : ExchangeFrame(channel, fixedSize + shortStringSize(name)), _name(name), _bits(ifUnused, noWait)
{}

// Fields are read in member declaration order, which is the wire order.
ExchangeDeleteFrame::ExchangeDeleteFrame(ReceivedFrame &frame)
    : ExchangeFrame(frame), _ticket(frame.nextUint16()), _name(frame), _bits(frame)
{}

void ExchangeDeleteFrame::fill(OutBuffer &buffer) const
{
    ExchangeFrame::fill(buffer);
    buffer.add(_ticket);
    _name.fill(buffer);
    _bits.fill(buffer);
}

}
