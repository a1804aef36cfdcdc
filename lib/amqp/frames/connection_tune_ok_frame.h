#pragma once
#include <cstdint>
#include "amqp/frames/connection_frame.h"

namespace AMQP {

// connection.tune-ok: the limits the client takes and its heartbeat interval.
class ConnectionTuneOKFrame final : public ConnectionFrame
{
public:
    static constexpr uint16_t methodNumber = 31;

    ConnectionTuneOKFrame(uint16_t channelMax, uint32_t frameMax, uint16_t heartbeat);
    explicit ConnectionTuneOKFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    bool partOfHandshake() const override { return true; }
    void fill(OutBuffer &buffer) const override;

    uint16_t channelMax() const { return _channelMax; }
    uint32_t frameMax() const { return _frameMax; }
    uint16_t heartbeat() const { return _heartbeat; }

private:
    uint16_t _channelMax;
    uint32_t _frameMax;
    uint16_t _heartbeat;
};

}
