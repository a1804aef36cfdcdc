#pragma once
#include <cstdint>

#include "amqp/fields/boolean_set.h"
#include "amqp/frames/channel_frame.h"

namespace AMQP {

// The argument that channel.flow and channel.flow-ok share: whether the
// peer may send content on the channel.
class ChannelFlowControlFrame : public ChannelFrame
{
public:
    void fill(OutBuffer &buffer) const override;

    bool active() const { return _bits.get(0); }

protected:
    ChannelFlowControlFrame(uint16_t channel, bool active);
    explicit ChannelFlowControlFrame(ReceivedFrame &frame);

private:
    BooleanSet _bits;
};

}
