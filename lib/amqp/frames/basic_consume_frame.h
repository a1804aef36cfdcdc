/*
 * basic.consume, method 20: a queue name, a consumer tag, four flags packed in one octet and an
 * argument table. Unless no-wait is set, the frame expects basic.consume-ok, which carries the tag
 * the consumer ends up registered under.
 */
#pragma once
#include <cstdint>
#include <string>

#include "amqp/fields/boolean_set.h"
#include "amqp/fields/string_field.h"
#include "amqp/fields/table.h"
#include "amqp/frames/basic_frame.h"

namespace AMQP {

// basic.consume: sent by the client; refused on receipt.
class BasicConsumeFrame final : public BasicFrame
{
public:
    static constexpr uint16_t methodNumber = 20;

    BasicConsumeFrame(uint16_t channel, const std::string &queueName, const std::string &consumerTag, bool noLocal,
                      bool noAck, bool exclusive, bool noWait, const Table &arguments);
    explicit BasicConsumeFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    bool synchronous() const override { return !noWait(); }
    void fill(OutBuffer &buffer) const override;

    const std::string &queueName() const { return _queueName.value(); }
    const std::string &consumerTag() const { return _consumerTag.value(); }
    // Bits 0 to 3 hold noLocal, noAck, exclusive and noWait, in the order the constructor passes
    // them to BooleanSet.
    bool noLocal() const { return _bits.get(0); }
    bool noAck() const { return _bits.get(1); }
    bool exclusive() const { return _bits.get(2); }
    bool noWait() const { return _bits.get(3); }
    const Table &arguments() const { return _arguments; }

private:
    // Declared first because the decoding constructor relies on declaration order; moving it below
    // another field would read the arguments out of wire order.
    uint16_t _ticket = 0;
    ShortStringField _queueName;
    ShortStringField _consumerTag;
    BooleanSet _bits;
    Table _arguments;
};

}
