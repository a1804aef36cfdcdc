/*
 * Declares queue.delete (method 40 of class queue): a queue name and three flags, read back by
 * index in the order the constructor takes them (ifUnused 0, ifEmpty 1, noWait 2). The frame
 * counts as synchronous only when noWait is clear.
 */
#pragma once
#include <cstdint>
#include <string>

#include "amqp/fields/boolean_set.h"
#include "amqp/fields/string_field.h"
#include "amqp/frames/queue_frame.h"

namespace AMQP {

// queue.delete: sent by the client; refused on receipt.
class QueueDeleteFrame final : public QueueFrame
{
public:
    static constexpr uint16_t methodNumber = 40;

    QueueDeleteFrame(uint16_t channel, const std::string &name, bool ifUnused, bool ifEmpty, bool noWait);
    explicit QueueDeleteFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    bool synchronous() const override { return !noWait(); }
    void fill(OutBuffer &buffer) const override;

    const std::string &name() const { return _name.value(); }
    bool ifUnused() const { return _bits.get(0); }
    bool ifEmpty() const { return _bits.get(1); }
    bool noWait() const { return _bits.get(2); }

private:
    // 0 when built for sending; a decoded value is re-encoded but has no accessor.
    uint16_t _ticket = 0;
    ShortStringField _name;
    BooleanSet _bits;
};

}
