/*
 * Encodes and decodes body frames and passes each received piece to its channel, whose content
 * tracking is told the piece's size before the current receiver is looked up.
 */
#include "amqp/frames/body_frame.h"

#include "amqp/fields/out_buffer.h"
#include "amqp/frames/received_frame.h"
#include "amqp/frames/receiver_lookup.h"

namespace AMQP {

BodyFrame::BodyFrame(ReceivedFrame &frame) : ExtFrame(frame), _payload(frame.nextData(frame.payloadSize())) {}

void BodyFrame::fill(OutBuffer &buffer) const
{
    ExtFrame::fill(buffer);
    buffer.add(_payload, payloadSize());
}

bool BodyFrame::process(ConnectionImpl *connection)
{
    return handToChannel(connection, *this, [this](ChannelImpl &channel) {
        channel.content().body(channel.id(), payloadSize());
        return channel.receiver();
    });
}

}
