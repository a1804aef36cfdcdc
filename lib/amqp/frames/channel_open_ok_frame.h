/*
 * Describes channel.open-ok (class 20, method 11), which carries one long-string argument. Its
 * handler marks the channel ready.
 */
#pragma once
#include <cstdint>
#include <string>

#include "amqp/fields/string_field.h"
#include "amqp/frames/channel_frame.h"

namespace AMQP {

// channel.open-ok: the channel is ready.
class ChannelOpenOKFrame final : public ChannelFrame
{
public:
    static constexpr uint16_t methodNumber = 11;

    explicit ChannelOpenOKFrame(uint16_t channel);
    explicit ChannelOpenOKFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    void fill(OutBuffer &buffer) const override;
    bool process(ConnectionImpl *connection) override;

    const std::string &channelId() const { return _channelId.value(); }

private:
    // Filled only when parsed from a received frame; the sending constructor leaves it default.
    LongStringField _channelId;
};

}
