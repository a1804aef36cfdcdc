/*
 * Declares queue.purge (method 30 of class queue): a ticket, a queue name and a flag set whose
 * only flag, at index 0, is noWait. synchronous holds unless noWait is set.
 */
#pragma once
#include <cstdint>
#include <string>

#include "amqp/fields/boolean_set.h"
#include "amqp/fields/string_field.h"
#include "amqp/frames/queue_frame.h"

namespace AMQP {

// queue.purge: sent by the client; refused on receipt.
class QueuePurgeFrame final : public QueueFrame
{
public:
    static constexpr uint16_t methodNumber = 30;

    QueuePurgeFrame(uint16_t channel, const std::string &name, bool noWait);
    explicit QueuePurgeFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    bool synchronous() const override { return !noWait(); }
    void fill(OutBuffer &buffer) const override;

    const std::string &name() const { return _name.value(); }
    bool noWait() const { return _bits.get(0); }

private:
    // 0 when built for sending; a decoded value is kept but has no accessor.
    uint16_t _ticket = 0;
    ShortStringField _name;
    BooleanSet _bits;
};

}
