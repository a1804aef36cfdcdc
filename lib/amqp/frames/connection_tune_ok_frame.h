/*
 * Describes connection.tune-ok (class 10, method 31), the client's reply to tune with the accepted
 * limits and heartbeat. It is laid out by ConnectionTuningFrame and flagged as a handshake frame.
 */
#pragma once
#include <cstdint>

#include "amqp/frames/connection_tuning_frame.h"

namespace AMQP {

// connection.tune-ok: the limits the client takes and its heartbeat interval.
class ConnectionTuneOKFrame final : public ConnectionTuningFrame
{
public:
    static constexpr uint16_t methodNumber = 31;

    // ConnectionTuneFrame::process passes the broker's limits unchanged and the heartbeat from
    // setHeartbeat.
    ConnectionTuneOKFrame(uint16_t channelMax, uint32_t frameMax, uint16_t heartbeat)
        : ConnectionTuningFrame(channelMax, frameMax, heartbeat)
    {}
    explicit ConnectionTuneOKFrame(ReceivedFrame &frame) : ConnectionTuningFrame(frame) {}

    uint16_t methodID() const override { return methodNumber; }
    bool partOfHandshake() const override { return true; }
};

}
