#pragma once
#include "amqp/frames/method_frame.h"

namespace AMQP {

// Base of the methods of class queue.
class QueueFrame : public MethodFrame
{
public:
    static constexpr uint16_t classNumber = 50;
    uint16_t classID() const override { return classNumber; }

protected:
    using MethodFrame::MethodFrame;
};

}
