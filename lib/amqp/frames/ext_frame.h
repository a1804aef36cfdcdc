#pragma once
#include "amqp/frames/frame.h"

namespace AMQP {

class ReceivedFrame;

// A frame with the 7-octet header: type, channel, payload size.
class ExtFrame : public Frame
{
public:
    static constexpr uint32_t headerSize = 7;
    static constexpr uint32_t trailerSize = 1;
    // The largest payload whose frame size still fits the 32 bits of
    // totalSize(); a frame limit of 0 means this.
    static constexpr uint32_t maxPayloadSize = UINT32_MAX - headerSize - trailerSize;

    uint16_t channel() const { return _channel; }
    uint32_t payloadSize() const { return _payloadSize; }

    uint32_t totalSize() const override { return _payloadSize + headerSize + trailerSize; }
    void fill(OutBuffer &buffer) const override;
    bool process(ConnectionImpl *connection) override;
    virtual uint8_t type() const = 0;

protected:
    ExtFrame(uint16_t channel, uint32_t payloadSize) : _channel(channel), _payloadSize(payloadSize) {}
    explicit ExtFrame(const ReceivedFrame &frame);

private:
    uint16_t _channel;
    uint32_t _payloadSize;
};

}
