/*
 * Declares queue.declare-ok (method 11 of class queue). It overrides fill because it has arguments
 * of its own, and process because it is handled on receipt.
 */
#pragma once
#include <cstdint>
#include <string>

#include "amqp/fields/string_field.h"
#include "amqp/frames/queue_frame.h"

namespace AMQP {

// queue.declare-ok: the queue's name (chosen by the broker for an empty one) and counts.
class QueueDeclareOKFrame final : public QueueFrame
{
public:
    static constexpr uint16_t methodNumber = 11;

    QueueDeclareOKFrame(uint16_t channel, const std::string &name, uint32_t messageCount, uint32_t consumerCount);
    explicit QueueDeclareOKFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    void fill(OutBuffer &buffer) const override;
    bool process(ConnectionImpl *connection) override;

    const std::string &name() const { return _name.value(); }
    uint32_t messageCount() const { return _messageCount; }
    uint32_t consumerCount() const { return _consumerCount; }

private:
    ShortStringField _name;
    // Declared after _name so the receiving constructor reads the name before the counts, matching
    // the wire order.
    uint32_t _messageCount;
    uint32_t _consumerCount;
};

}
