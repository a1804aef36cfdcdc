/*
 * Builds, decodes and encodes queue.delete. Its 3 fixed octets are the 2-octet ticket and one for
 * the three flags, added to the name's short-string width. Decoding and fill both go ticket, name,
 * flags.
 */
#include "amqp/frames/queue_delete_frame.h"

#include "amqp/fields/out_buffer.h"
#include "amqp/frames/argument_size.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 3;

}

QueueDeleteFrame::QueueDeleteFrame(uint16_t channel, const std::string &name, bool ifUnused, bool ifEmpty, bool noWait)
    : QueueFrame(channel, fixedSize + shortStringSize(name)), _name(name), _bits(ifUnused, ifEmpty, noWait)
{}

QueueDeleteFrame::QueueDeleteFrame(ReceivedFrame &frame)
    : QueueFrame(frame), _ticket(frame.nextUint16()), _name(frame), _bits(frame)
{}

void QueueDeleteFrame::fill(OutBuffer &buffer) const
{
    QueueFrame::fill(buffer);
    buffer.add(_ticket);
    _name.fill(buffer);
    _bits.fill(buffer);
}

}
