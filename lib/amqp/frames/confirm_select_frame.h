/*
 * Describes confirm.select (method 10 of the confirm class), which asks the broker for publisher
 * confirms. Its one bit says whether to skip the reply.
 */
#pragma once
#include <cstdint>

#include "amqp/fields/boolean_set.h"
#include "amqp/frames/confirm_frame.h"

namespace AMQP {

// confirm.select: sent by the client; refused on receipt.
class ConfirmSelectFrame final : public ConfirmFrame
{
public:
    static constexpr uint16_t methodNumber = 10;

    ConfirmSelectFrame(uint16_t channel, bool noWait);
    explicit ConfirmSelectFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    // With noWait set, no confirm.select-ok comes back, so the frame reports itself as not
    // synchronous.
    bool synchronous() const override { return !noWait(); }
    void fill(OutBuffer &buffer) const override;

    bool noWait() const { return _bits.get(0); }

private:
    BooleanSet _bits;
};

}
