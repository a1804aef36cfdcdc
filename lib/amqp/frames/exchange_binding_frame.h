/*
 * Declares the argument fields in wire order, which the decoding constructor needs because members
 * initialize in declaration order. Both constructors are protected, so only the bind and unbind
 * subclasses build one.
 */
#pragma once
#include <cstdint>
#include <string>

#include "amqp/fields/boolean_set.h"
#include "amqp/fields/string_field.h"
#include "amqp/fields/table.h"
#include "amqp/frames/exchange_frame.h"

namespace AMQP {

// The arguments that exchange.bind and exchange.unbind share: they differ
// only in their method id.
class ExchangeBindingFrame : public ExchangeFrame
{
public:
    void fill(OutBuffer &buffer) const override;

    const std::string &destination() const { return _destination.value(); }
    const std::string &source() const { return _source.value(); }
    const std::string &routingKey() const { return _routingKey.value(); }
    // Bit 0 of the flag set, the only bit the outgoing constructor sets.
    bool noWait() const { return _bits.get(0); }
    const Table &arguments() const { return _arguments; }

protected:
    ExchangeBindingFrame(uint16_t channel, const std::string &destination, const std::string &source,
                         const std::string &routingKey, bool noWait, const Table &arguments);
    explicit ExchangeBindingFrame(ReceivedFrame &frame);

private:
    // Sent as 0 by the outgoing constructor; a received value is kept and written back unchanged
    // by fill.
    uint16_t _ticket = 0;
    ShortStringField _destination;
    ShortStringField _source;
    ShortStringField _routingKey;
    // One octet packing the flags; its width is part of fixedSize.
    BooleanSet _bits;
    Table _arguments;
};

}
