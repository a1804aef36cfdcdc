#pragma once
#include <cstdint>
#include "amqp/boolean_set.h"
#include "amqp/frames/basic_frame.h"

namespace AMQP {

// basic.recover-async: never sent by the client; refused on receipt.
class BasicRecoverAsyncFrame final : public BasicFrame
{
public:
    static constexpr uint16_t methodNumber = 100;

    BasicRecoverAsyncFrame(uint16_t channel, bool requeue);
    explicit BasicRecoverAsyncFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    bool synchronous() const override { return false; }
    void fill(OutBuffer &buffer) const override;

    bool requeue() const { return _bits.get(0); }

private:
    BooleanSet _bits;
};

}
