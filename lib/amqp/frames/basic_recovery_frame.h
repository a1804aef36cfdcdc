#pragma once
#include <cstdint>

#include "amqp/fields/boolean_set.h"
#include "amqp/frames/basic_frame.h"

namespace AMQP {

// The argument that basic.recover and basic.recover-async share: whether
// the unacknowledged messages go back to their queues.
class BasicRecoveryFrame : public BasicFrame
{
public:
    void fill(OutBuffer &buffer) const override;

    bool requeue() const { return _bits.get(0); }

protected:
    BasicRecoveryFrame(uint16_t channel, bool requeue);
    explicit BasicRecoveryFrame(ReceivedFrame &frame);

private:
    BooleanSet _bits;
};

}
