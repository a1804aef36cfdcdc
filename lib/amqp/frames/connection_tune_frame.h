#pragma once
#include <cstdint>
#include "amqp/frames/connection_frame.h"

namespace AMQP {

// connection.tune: the broker's limits and heartbeat proposal.
class ConnectionTuneFrame final : public ConnectionFrame
{
public:
    static constexpr uint16_t methodNumber = 30;

    ConnectionTuneFrame(uint16_t channelMax, uint32_t frameMax, uint16_t heartbeat);
    explicit ConnectionTuneFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    void fill(OutBuffer &buffer) const override;
    bool process(ConnectionImpl *connection) override;

    uint16_t channelMax() const { return _channelMax; }
    uint32_t frameMax() const { return _frameMax; }
    uint16_t heartbeat() const { return _heartbeat; }

private:
    uint16_t _channelMax;
    uint32_t _frameMax;
    uint16_t _heartbeat;
};

}
