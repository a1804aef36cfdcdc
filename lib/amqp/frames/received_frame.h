#pragma once
#include <cstdint>

#include "amqp/fields/in_buffer.h"
#include "amqp/frames/ext_frame.h"

namespace AMQP {

class ConnectionImpl;

// A cursor over received bytes that begin with a frame. The header is read
// and checked at construction; once the frame is complete, reads are
// confined to its payload, so a decoder never reads the next frame.
class ReceivedFrame : public InBuffer
{
public:
    static constexpr uint32_t headerSize = ExtFrame::headerSize;
    static constexpr uint32_t overhead = ExtFrame::headerSize + ExtFrame::trailerSize;

    // max: the largest total frame size accepted, 0 for no limit.
    ReceivedFrame(const Buffer &buffer, uint32_t max);

    bool header() const { return _available >= headerSize; }
    bool complete() const { return header() && _available >= size_t{_payloadSize} + overhead; }
    uint32_t totalSize() const { return _payloadSize + overhead; }

    uint8_t type() const { return _type; }
    uint16_t channel() const { return _channel; }
    uint32_t payloadSize() const { return _payloadSize; }

    // Dispatches by frame type, class id and method id to the frame class
    // that decodes and processes it.
    bool process(ConnectionImpl *connection);

private:
    bool processHeader(ConnectionImpl *connection);

    uint8_t _type = 0;
    uint16_t _channel = 0;
    uint32_t _payloadSize = 0;
    // the size of the received bytes, asked of the buffer once
    size_t _available;
};

}
