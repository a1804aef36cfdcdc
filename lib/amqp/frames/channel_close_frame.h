#pragma once
#include <cstdint>
#include <string>
#include "amqp/frames/channel_frame.h"
#include "amqp/string_field.h"

namespace AMQP {

// channel.close: sent by the client, or by the broker when the channel fails.
class ChannelCloseFrame final : public ChannelFrame
{
public:
    static constexpr uint16_t methodNumber = 40;

    ChannelCloseFrame(uint16_t channel, uint16_t code, const std::string &text, uint16_t failingClass,
                      uint16_t failingMethod);
    explicit ChannelCloseFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    void fill(OutBuffer &buffer) const override;
    bool process(ConnectionImpl *connection) override;

    uint16_t code() const { return _code; }
    const std::string &text() const { return _text.value(); }
    uint16_t failingClass() const { return _failingClass; }
    uint16_t failingMethod() const { return _failingMethod; }

private:
    uint16_t _code;
    ShortStringField _text;
    uint16_t _failingClass;
    uint16_t _failingMethod;
};

}
