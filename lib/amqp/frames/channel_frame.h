#pragma once
#include "amqp/frames/method_frame.h"

namespace AMQP {

// Base of the methods of class channel.
class ChannelFrame : public MethodFrame
{
public:
    static constexpr uint16_t classNumber = 20;
    uint16_t classID() const override { return classNumber; }

protected:
    using MethodFrame::MethodFrame;
};

}
