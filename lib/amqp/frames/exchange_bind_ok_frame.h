/*
 * exchange.bind-ok, method 31, has no arguments, so the outgoing constructor passes an argument
 * size of 0; process reports success on the frame's channel.
 */
#pragma once
#include <cstdint>

#include "amqp/frames/exchange_frame.h"

namespace AMQP {

// exchange.bind-ok.
class ExchangeBindOKFrame final : public ExchangeFrame
{
public:
    static constexpr uint16_t methodNumber = 31;

    explicit ExchangeBindOKFrame(uint16_t channel) : ExchangeFrame(channel, 0) {}
    explicit ExchangeBindOKFrame(ReceivedFrame &frame) : ExchangeFrame(frame) {}

    uint16_t methodID() const override { return methodNumber; }
    bool process(ConnectionImpl *connection) override;
};

}
