/*
 * Declares queue.bind (method 20 of class queue), carrying a queue name, an exchange, a routing
 * key, one flag and an argument table. The accessors return supplied or decoded values. The flag
 * set holds only noWait, at index 0, and synchronous is true exactly when that flag is clear.
 */
#pragma once
#include <cstdint>
#include <string>

#include "amqp/fields/boolean_set.h"
#include "amqp/fields/string_field.h"
#include "amqp/fields/table.h"
#include "amqp/frames/queue_frame.h"

namespace AMQP {

// queue.bind: sent by the client; refused on receipt.
class QueueBindFrame final : public QueueFrame
{
public:
    static constexpr uint16_t methodNumber = 20;

    QueueBindFrame(uint16_t channel, const std::string &name, const std::string &exchange,
                   const std::string &routingKey, bool noWait, const Table &arguments);
    explicit QueueBindFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    bool synchronous() const override { return !noWait(); }
    void fill(OutBuffer &buffer) const override;

    const std::string &name() const { return _name.value(); }
    const std::string &exchange() const { return _exchange.value(); }
    const std::string &routingKey() const { return _routingKey.value(); }
    bool noWait() const { return _bits.get(0); }
    const Table &arguments() const { return _arguments; }

private:
    // 0 when built for sending; a received value is kept and re-encoded by fill but has no
    // accessor.
    uint16_t _ticket = 0;
    ShortStringField _name;
    ShortStringField _exchange;
    ShortStringField _routingKey;
    BooleanSet _bits;
    Table _arguments;
};

}
