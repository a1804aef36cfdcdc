#pragma once
#include <cstdint>

#include "amqp/frames/connection_frame.h"

namespace AMQP {

// The arguments that connection.tune and connection.tune-ok share: the
// channel and frame limits and the heartbeat interval.
class ConnectionTuningFrame : public ConnectionFrame
{
public:
    void fill(OutBuffer &buffer) const override;

    uint16_t channelMax() const { return _channelMax; }
    uint32_t frameMax() const { return _frameMax; }
    uint16_t heartbeat() const { return _heartbeat; }

protected:
    ConnectionTuningFrame(uint16_t channelMax, uint32_t frameMax, uint16_t heartbeat);
    explicit ConnectionTuningFrame(ReceivedFrame &frame);

private:
    uint16_t _channelMax;
    uint32_t _frameMax;
    uint16_t _heartbeat;
};

}
