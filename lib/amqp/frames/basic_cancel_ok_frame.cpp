#include "amqp/frames/basic_cancel_ok_frame.h"
#include "amqp/frames/channel_reply.h"
#include "amqp/frames/argument_size.h"
#include "amqp/out_buffer.h"
#include "amqp/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 0;

}

BasicCancelOKFrame::BasicCancelOKFrame(uint16_t channel, const std::string &consumerTag)
    : BasicFrame(channel, fixedSize + shortStringSize(consumerTag)), _consumerTag(consumerTag)
{
}

BasicCancelOKFrame::BasicCancelOKFrame(ReceivedFrame &frame) : BasicFrame(frame), _consumerTag(frame) {}

void BasicCancelOKFrame::fill(OutBuffer &buffer) const
{
    BasicFrame::fill(buffer);
    _consumerTag.fill(buffer);
}

bool BasicCancelOKFrame::process(ConnectionImpl *connection)
{
    return reportChannelSuccess(connection, channel(), consumerTag());
}

}
