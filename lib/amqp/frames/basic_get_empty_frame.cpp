/*
 * Encodes basic.get-empty, whose only argument is a cluster id short string, and reports success
 * on the channel when one arrives.
 */
#include "amqp/frames/basic_get_empty_frame.h"

#include "amqp/fields/out_buffer.h"
#include "amqp/frames/argument_size.h"
#include "amqp/frames/channel_reply.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 1;

}

BasicGetEmptyFrame::BasicGetEmptyFrame(uint16_t channel) : BasicFrame(channel, fixedSize) {}

BasicGetEmptyFrame::BasicGetEmptyFrame(ReceivedFrame &frame) : BasicFrame(frame), _clusterId(frame) {}

void BasicGetEmptyFrame::fill(OutBuffer &buffer) const
{
    BasicFrame::fill(buffer);
    _clusterId.fill(buffer);
}

// The empty reply still completes the pending get, through the same success report that qos-ok and
// recover-ok use.
bool BasicGetEmptyFrame::process(ConnectionImpl *connection) { return reportChannelSuccess(connection, channel()); }

}
