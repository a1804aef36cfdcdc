/*
 * Describes connection.tune (class 10, method 30). It shares the channel-max, frame-max and
 * heartbeat layout with tune-ok through ConnectionTuningFrame.
 */
#pragma once
#include <cstdint>

#include "amqp/frames/connection_tuning_frame.h"

namespace AMQP {

// connection.tune: the broker's limits and heartbeat proposal.
class ConnectionTuneFrame final : public ConnectionTuningFrame
{
public:
    static constexpr uint16_t methodNumber = 30;

    ConnectionTuneFrame(uint16_t channelMax, uint32_t frameMax, uint16_t heartbeat)
        : ConnectionTuningFrame(channelMax, frameMax, heartbeat)
    {}
    explicit ConnectionTuneFrame(ReceivedFrame &frame) : ConnectionTuningFrame(frame) {}

    uint16_t methodID() const override { return methodNumber; }
    // Sends tune-ok and then connection.open, stopping early if the connection becomes invalid.
    bool process(ConnectionImpl *connection) override;
};

}
