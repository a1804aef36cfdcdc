#include "amqp/frames/channel_close_frame.h"
#include "amqp/channel_impl.h"
#include "amqp/connection_impl.h"
#include "amqp/frames/channel_close_ok_frame.h"
#include "amqp/frames/argument_size.h"
#include "amqp/out_buffer.h"
#include "amqp/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 6;

}

ChannelCloseFrame::ChannelCloseFrame(uint16_t channel, uint16_t code, const std::string &text, uint16_t failingClass,
                                     uint16_t failingMethod)
    : ChannelFrame(channel, fixedSize + shortStringSize(text)), _code(code), _text(text), _failingClass(failingClass),
      _failingMethod(failingMethod)
{
}

ChannelCloseFrame::ChannelCloseFrame(ReceivedFrame &frame)
    : ChannelFrame(frame), _code(frame.nextUint16()), _text(frame), _failingClass(frame.nextUint16()),
      _failingMethod(frame.nextUint16())
{
}

void ChannelCloseFrame::fill(OutBuffer &buffer) const
{
    ChannelFrame::fill(buffer);
    buffer.add(_code);
    _text.fill(buffer);
    buffer.add(_failingClass);
    buffer.add(_failingMethod);
}

bool ChannelCloseFrame::process(ConnectionImpl *connection)
{
    // answered even when the channel is unknown, straight past the
    // channel's held-back frames
    auto channel = connection->channel(this->channel());
    connection->send(ChannelCloseOKFrame(this->channel()));
    if (!channel) return false;
    channel->reportError(text().c_str(), true);
    return true;
}

}
