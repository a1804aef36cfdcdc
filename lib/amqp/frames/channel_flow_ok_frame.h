#pragma once
#include <cstdint>
#include "amqp/boolean_set.h"
#include "amqp/frames/channel_frame.h"

namespace AMQP {

// channel.flow-ok: resolves the pending flow request whatever its active bit.
class ChannelFlowOKFrame final : public ChannelFrame
{
public:
    static constexpr uint16_t methodNumber = 21;

    ChannelFlowOKFrame(uint16_t channel, bool active);
    explicit ChannelFlowOKFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    void fill(OutBuffer &buffer) const override;
    bool process(ConnectionImpl *connection) override;

    bool active() const { return _bits.get(0); }

private:
    BooleanSet _bits;
};

}
