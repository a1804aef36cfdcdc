#pragma once
#include "amqp/frames/method_frame.h"

namespace AMQP {

// Base of the methods of class tx.
class TransactionFrame : public MethodFrame
{
public:
    static constexpr uint16_t classNumber = 90;
    uint16_t classID() const override { return classNumber; }

protected:
    using MethodFrame::MethodFrame;
};

}
