#pragma once
#include <cstdint>
#include "amqp/boolean_set.h"
#include "amqp/frames/channel_frame.h"
#include "amqp/out_buffer.h"
#include "amqp/received_frame.h"

namespace AMQP {

// channel.flow: sent by the client; the broker's is refused on receipt.
class ChannelFlowFrame final : public ChannelFrame
{
public:
    static constexpr uint16_t methodNumber = 20;

    ChannelFlowFrame(uint16_t channel, bool active);
    explicit ChannelFlowFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    void fill(OutBuffer &buffer) const override;

    bool active() const { return _bits.get(0); }

private:
    BooleanSet _bits;
};

}
