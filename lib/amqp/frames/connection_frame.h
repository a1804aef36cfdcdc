#pragma once
#include "amqp/frames/method_frame.h"

namespace AMQP {

// Base of the methods of class connection; they always travel on channel 0.
class ConnectionFrame : public MethodFrame
{
public:
    static constexpr uint16_t classNumber = 10;
    uint16_t classID() const override { return classNumber; }

protected:
    explicit ConnectionFrame(uint32_t argumentSize) : MethodFrame(0, argumentSize) {}
    explicit ConnectionFrame(const ReceivedFrame &frame) : MethodFrame(frame) {}
};

}
