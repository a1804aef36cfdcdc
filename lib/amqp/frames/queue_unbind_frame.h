/*
 * Declares queue.unbind (method 50 of class queue), with a queue name, exchange, routing key and
 * argument table. It has no flag-set member and does not override synchronous, so that answer
 * comes from the base class.
 */
#pragma once
#include <cstdint>
#include <string>

#include "amqp/fields/string_field.h"
#include "amqp/fields/table.h"
#include "amqp/frames/queue_frame.h"

namespace AMQP {

// queue.unbind: sent by the client; refused on receipt. It has no no-wait bit, so it always
// waits for its reply.
class QueueUnbindFrame final : public QueueFrame
{
public:
    static constexpr uint16_t methodNumber = 50;

    QueueUnbindFrame(uint16_t channel, const std::string &name, const std::string &exchange,
                     const std::string &routingKey, const Table &arguments);
    explicit QueueUnbindFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    void fill(OutBuffer &buffer) const override;

    const std::string &name() const { return _name.value(); }
    const std::string &exchange() const { return _exchange.value(); }
    const std::string &routingKey() const { return _routingKey.value(); }
    const Table &arguments() const { return _arguments; }

private:
    // 0 when built for sending; read from received frames but not exposed.
    uint16_t _ticket = 0;
    ShortStringField _name;
    ShortStringField _exchange;
    ShortStringField _routingKey;
    Table _arguments;
};

}
