/*
 * Declares queue.declare (method 10 of class queue), with a queue name, five flags in one
 * BooleanSet and an argument table. The accessors read the flags by index 0 to 4 in the order the
 * constructor takes them: passive, durable, exclusive, autoDelete, noWait. Changing that order in
 * one place without the other would swap flags. synchronous is true unless noWait is set.
 */
#pragma once
#include <cstdint>
#include <string>

#include "amqp/fields/boolean_set.h"
#include "amqp/fields/string_field.h"
#include "amqp/fields/table.h"
#include "amqp/frames/queue_frame.h"

namespace AMQP {

// queue.declare: sent by the client; refused on receipt.
class QueueDeclareFrame final : public QueueFrame
{
public:
    static constexpr uint16_t methodNumber = 10;

    QueueDeclareFrame(uint16_t channel, const std::string &name, bool passive, bool durable, bool exclusive,
                      bool autoDelete, bool noWait, const Table &arguments);
    explicit QueueDeclareFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    bool synchronous() const override { return !noWait(); }
    void fill(OutBuffer &buffer) const override;

    const std::string &name() const { return _name.value(); }
    bool passive() const { return _bits.get(0); }
    bool durable() const { return _bits.get(1); }
    bool exclusive() const { return _bits.get(2); }
    bool autoDelete() const { return _bits.get(3); }
    bool noWait() const { return _bits.get(4); }
    const Table &arguments() const { return _arguments; }

private:
    // 0 when built for sending; a decoded value is kept and re-encoded but not exposed.
    uint16_t _ticket = 0;
    ShortStringField _name;
    BooleanSet _bits;
    Table _arguments;
};

}
