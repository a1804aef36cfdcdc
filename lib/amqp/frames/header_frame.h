#pragma once
#include "amqp/frames/ext_frame.h"

namespace AMQP {

// Frame type 2, the content header: class id, then the class's own layout.
class HeaderFrame : public ExtFrame
{
public:
    static constexpr uint8_t frameType = 2;

    uint8_t type() const override { return frameType; }
    void fill(OutBuffer &buffer) const override;
    virtual uint16_t classID() const = 0;

protected:
    HeaderFrame(uint16_t channel, uint32_t size) : ExtFrame(channel, size + sizeof(uint16_t)) {}
    explicit HeaderFrame(const ReceivedFrame &frame) : ExtFrame(frame) {}
};

}
