#pragma once
#include "amqp/frames/ext_frame.h"

namespace AMQP {

// Frame type 3, a piece of a message body. The payload is not owned: a
// received one points into the received bytes and is valid only while the
// frame is processed.
class BodyFrame : public ExtFrame
{
public:
    static constexpr uint8_t frameType = 3;

    BodyFrame(uint16_t channel, const char *payload, uint32_t size) : ExtFrame(channel, size), _payload(payload) {}
    explicit BodyFrame(ReceivedFrame &frame);

    const char *payload() const { return _payload; }

    uint8_t type() const override { return frameType; }
    void fill(OutBuffer &buffer) const override;
    bool process(ConnectionImpl *connection) override;

private:
    const char *_payload;
};

}
