/*
 * exchange.declare, method 10, keeps its five flags in one BooleanSet whose bit positions are
 * fixed by the accessors: passive 0, durable 1, autoDelete 2, internal 3, noWait 4, matching the
 * constructor's argument order.
 */
#pragma once
#include <cstdint>
#include <string>

#include "amqp/fields/boolean_set.h"
#include "amqp/fields/string_field.h"
#include "amqp/fields/table.h"
#include "amqp/frames/exchange_frame.h"

namespace AMQP {

// exchange.declare: sent by the client; refused on receipt.
class ExchangeDeclareFrame final : public ExchangeFrame
{
public:
    static constexpr uint16_t methodNumber = 10;

    ExchangeDeclareFrame(uint16_t channel, const std::string &name, const std::string &exchangeType, bool passive,
                         bool durable, bool autoDelete, bool internal, bool noWait, const Table &arguments);
    explicit ExchangeDeclareFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    // With noWait set the channel does not wait for declare-ok; otherwise it waits, as method
    // frames do by default.
    bool synchronous() const override { return !noWait(); }
    void fill(OutBuffer &buffer) const override;

    const std::string &name() const { return _name.value(); }
    const std::string &exchangeType() const { return _exchangeType.value(); }
    bool passive() const { return _bits.get(0); }
    bool durable() const { return _bits.get(1); }
    bool autoDelete() const { return _bits.get(2); }
    bool internal() const { return _bits.get(3); }
    bool noWait() const { return _bits.get(4); }
    const Table &arguments() const { return _arguments; }

private:
    // Never set by the outgoing constructor, so 0 is sent; members are listed in wire order
    // because decoding follows declaration order.
    uint16_t _ticket = 0;
    ShortStringField _name;
    ShortStringField _exchangeType;
    BooleanSet _bits;
    Table _arguments;
};

}
