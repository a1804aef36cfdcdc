/*
 * Encodes and decodes the basic content header and passes a received one to the channel, which is
 * told the body size before the current receiver is looked up.
 */
#include "amqp/frames/basic_header_frame.h"

#include "amqp/fields/out_buffer.h"
#include "amqp/frames/received_frame.h"
#include "amqp/frames/receiver_lookup.h"

namespace AMQP {

BasicHeaderFrame::BasicHeaderFrame(uint16_t channel, const MetaData &properties, uint64_t bodySize)
    : HeaderFrame(channel, properties.size() + fixedSize), _bodySize(bodySize), _view(&properties)
{}

// _view is declared after _properties, so it points at properties already decoded into the frame.
BasicHeaderFrame::BasicHeaderFrame(ReceivedFrame &frame)
    : HeaderFrame(frame), _weight(frame.nextUint16()), _bodySize(frame.nextUint64()), _properties(std::in_place, frame),
      _view(&*_properties)
{}

void BasicHeaderFrame::fill(OutBuffer &buffer) const
{
    HeaderFrame::fill(buffer);
    buffer.add(_weight);
    buffer.add(_bodySize);
    _view->fill(buffer);
}

bool BasicHeaderFrame::process(ConnectionImpl *connection)
{
    return handToChannel(connection, *this, [this](ChannelImpl &channel) {
        channel.content().header(channel.id(), bodySize());
        return channel.receiver();
    });
}

}
