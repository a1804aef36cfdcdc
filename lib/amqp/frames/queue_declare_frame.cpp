/*
 * Builds, decodes and encodes queue.declare. The payload size is 3 fixed octets (the 2-octet
 * ticket, leaving one for the five flags) plus the name's short-string width and the table's
 * width. Decoding and fill follow ticket, name, flags, arguments, which is also the member
 * declaration order that the receiving constructor's initializers depend on.
 */
#include "amqp/frames/queue_declare_frame.h"

#include "amqp/fields/out_buffer.h"
#include "amqp/frames/argument_size.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 3;

}

QueueDeclareFrame::QueueDeclareFrame(uint16_t channel, const std::string &name, bool passive, bool durable,
                                     bool exclusive, bool autoDelete, bool noWait, const Table &arguments)
    : QueueFrame(channel, fixedSize + shortStringSize(name) + tableSize(arguments)), _name(name),
      _bits(passive, durable, exclusive, autoDelete, noWait), _arguments(arguments)
{}

QueueDeclareFrame::QueueDeclareFrame(ReceivedFrame &frame)
    : QueueFrame(frame), _ticket(frame.nextUint16()), _name(frame), _bits(frame), _arguments(frame)
{}

void QueueDeclareFrame::fill(OutBuffer &buffer) const
{
    QueueFrame::fill(buffer);
    buffer.add(_ticket);
    _name.fill(buffer);
    _bits.fill(buffer);
    _arguments.fill(buffer);
}

}
