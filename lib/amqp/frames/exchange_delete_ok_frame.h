/*
 * exchange.delete-ok, method 21, carries no arguments, so the outgoing constructor passes an
 * argument size of 0; processing reports success on the frame's channel.
 */
#pragma once
#include <cstdint>

#include "amqp/frames/exchange_frame.h"

namespace AMQP {

// exchange.delete-ok.
class ExchangeDeleteOKFrame final : public ExchangeFrame
{
public:
    static constexpr uint16_t methodNumber = 21;

    explicit ExchangeDeleteOKFrame(uint16_t channel) : ExchangeFrame(channel, 0) {}
    explicit ExchangeDeleteOKFrame(ReceivedFrame &frame) : ExchangeFrame(frame) {}

    uint16_t methodID() const override { return methodNumber; }
    bool process(ConnectionImpl *connection) override;
};

}
