#pragma once
#include "amqp/frames/ext_frame.h"

namespace AMQP {

// Frame type 8 on channel 0 with an empty payload: 08 00 00 00 00 00 00 CE.
// Type 4 is received as a heartbeat too.
class HeartbeatFrame : public ExtFrame
{
public:
    static constexpr uint8_t frameType = 8;
    static constexpr uint8_t oldFrameType = 4;

    HeartbeatFrame() : ExtFrame(0, 0) {}
    explicit HeartbeatFrame(const ReceivedFrame &frame) : ExtFrame(frame) {}

    uint8_t type() const override { return frameType; }
    bool process(ConnectionImpl *connection) override;
};

}
