/*
 * basic.cancel, method 30, carrying a consumer tag and a no-wait bit; the frame expects an answer
 * only when no-wait is clear.
 */
#pragma once
#include <cstdint>
#include <string>

#include "amqp/fields/boolean_set.h"
#include "amqp/fields/string_field.h"
#include "amqp/frames/basic_frame.h"

namespace AMQP {

// basic.cancel: sent by the client, or by the broker when it cancels a consumer (never
// answered).
class BasicCancelFrame final : public BasicFrame
{
public:
    static constexpr uint16_t methodNumber = 30;

    BasicCancelFrame(uint16_t channel, const std::string &consumerTag, bool noWait);
    explicit BasicCancelFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    // With noWait false the sender waits for basic.cancel-ok; with it true nothing is awaited.
    bool synchronous() const override { return !noWait(); }
    void fill(OutBuffer &buffer) const override;
    bool process(ConnectionImpl *connection) override;

    const std::string &consumerTag() const { return _consumerTag.value(); }
    bool noWait() const { return _bits.get(0); }

private:
    ShortStringField _consumerTag;
    // Only bit 0, no-wait, is used; the rest of the octet stays clear.
    BooleanSet _bits;
};

}
