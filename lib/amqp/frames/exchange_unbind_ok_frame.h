/*
 * Declares exchange.unbind-ok with no arguments, so outgoing frames pass an argument size of 0,
 * and received ones report success on their channel when processed.
 */
#pragma once
#include <cstdint>

#include "amqp/frames/exchange_frame.h"

namespace AMQP {

// exchange.unbind-ok (method 51, not 41).
class ExchangeUnbindOKFrame final : public ExchangeFrame
{
public:
    static constexpr uint16_t methodNumber = 51;

    explicit ExchangeUnbindOKFrame(uint16_t channel) : ExchangeFrame(channel, 0) {}
    explicit ExchangeUnbindOKFrame(ReceivedFrame &frame) : ExchangeFrame(frame) {}

    uint16_t methodID() const override { return methodNumber; }
    bool process(ConnectionImpl *connection) override;
};

}
