/*
 * Builds, encodes and decodes basic.consume. The arguments follow the basic header as ticket,
 * queue name, consumer tag, one octet of bits and an argument table, and their total size is
 * computed before anything is written.
 */
#include "amqp/frames/basic_consume_frame.h"

#include "amqp/fields/out_buffer.h"
#include "amqp/frames/argument_size.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 3;

}

BasicConsumeFrame::BasicConsumeFrame(uint16_t channel, const std::string &queueName, const std::string &consumerTag,
                                     bool noLocal, bool noAck, bool exclusive, bool noWait, const Table &arguments)
    : BasicFrame(channel, fixedSize + shortStringSize(queueName) + shortStringSize(consumerTag) + tableSize(arguments)),
      _queueName(queueName), _consumerTag(consumerTag), _bits(noLocal, noAck, exclusive, noWait), _arguments(arguments)
{}

BasicConsumeFrame::BasicConsumeFrame(ReceivedFrame &frame)
    : BasicFrame(frame), _ticket(frame.nextUint16()), _queueName(frame), _consumerTag(frame), _bits(frame),
      _arguments(frame)
{}

void BasicConsumeFrame::fill(OutBuffer &buffer) const
{
    BasicFrame::fill(buffer);
    // A frame built by the other constructor leaves _ticket at 0, so it is written as two zero
    // octets.
    buffer.add(_ticket);
    _queueName.fill(buffer);
    _consumerTag.fill(buffer);
    _bits.fill(buffer);
    _arguments.fill(buffer);
}

}
