/*
 * Declares basic.qos, method 10, whose prefetch count is a signed 16-bit value and whose global
 * flag is bit 0 of the octet of booleans.
 */
#pragma once
#include <cstdint>

#include "amqp/fields/boolean_set.h"
#include "amqp/frames/basic_frame.h"

namespace AMQP {

// basic.qos: sent by the client with a prefetch size of 0; refused on receipt.
class BasicQosFrame final : public BasicFrame
{
public:
    static constexpr uint16_t methodNumber = 10;

    BasicQosFrame(uint16_t channel, int16_t prefetchCount, bool global);
    explicit BasicQosFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    void fill(OutBuffer &buffer) const override;

    uint32_t prefetchSize() const { return _prefetchSize; }
    int16_t prefetchCount() const { return _prefetchCount; }
    bool global() const { return _bits.get(0); }

private:
    // Set only by the receiving constructor, so a frame built for sending writes 0.
    uint32_t _prefetchSize = 0;
    int16_t _prefetchCount;
    BooleanSet _bits;
};

}
