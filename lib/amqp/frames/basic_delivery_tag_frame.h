#pragma once
#include <cstdint>

#include "amqp/fields/boolean_set.h"
#include "amqp/frames/basic_frame.h"

namespace AMQP {

// The arguments that basic.ack, basic.nack and basic.reject share: the
// delivery tag and one octet of booleans, which each method names itself.
class BasicDeliveryTagFrame : public BasicFrame
{
public:
    void fill(OutBuffer &buffer) const override;

    uint64_t deliveryTag() const { return _deliveryTag; }

protected:
    BasicDeliveryTagFrame(uint16_t channel, uint64_t deliveryTag, BooleanSet bits);
    explicit BasicDeliveryTagFrame(ReceivedFrame &frame);

    bool bit(unsigned index) const { return _bits.get(index); }

private:
    uint64_t _deliveryTag;
    BooleanSet _bits;
};

}
