/*
 * Gives the shared binding arguments the method id 30 and overrides the method frame's default of
 * always waiting: the channel waits for the broker's reply only when noWait is false.
 */
#pragma once
#include <cstdint>
#include <string>

#include "amqp/frames/exchange_binding_frame.h"

namespace AMQP {

// exchange.bind: sent by the client; refused on receipt.
class ExchangeBindFrame final : public ExchangeBindingFrame
{
public:
    static constexpr uint16_t methodNumber = 30;

    ExchangeBindFrame(uint16_t channel, const std::string &destination, const std::string &source,
                      const std::string &routingKey, bool noWait, const Table &arguments)
        : ExchangeBindingFrame(channel, destination, source, routingKey, noWait, arguments)
    {}
    // Decoding is done wholly by the base, in the base's member order.
    explicit ExchangeBindFrame(ReceivedFrame &frame) : ExchangeBindingFrame(frame) {}

    uint16_t methodID() const override { return methodNumber; }
    bool synchronous() const override { return !noWait(); }
};

}
