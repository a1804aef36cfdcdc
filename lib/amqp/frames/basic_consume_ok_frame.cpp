#include "amqp/frames/basic_consume_ok_frame.h"
#include "amqp/frames/channel_reply.h"
#include "amqp/frames/argument_size.h"
#include "amqp/out_buffer.h"
#include "amqp/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 0;

}

BasicConsumeOKFrame::BasicConsumeOKFrame(uint16_t channel, const std::string &consumerTag)
    : BasicFrame(channel, fixedSize + shortStringSize(consumerTag)), _consumerTag(consumerTag)
{
}

BasicConsumeOKFrame::BasicConsumeOKFrame(ReceivedFrame &frame) : BasicFrame(frame), _consumerTag(frame) {}

void BasicConsumeOKFrame::fill(OutBuffer &buffer) const
{
    BasicFrame::fill(buffer);
    _consumerTag.fill(buffer);
}

bool BasicConsumeOKFrame::process(ConnectionImpl *connection)
{
    // the consumer keeps its own copy of the tag it is registered under
    return reportChannelSuccess(connection, channel(), std::string(consumerTag()));
}

}
