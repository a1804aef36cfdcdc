#pragma once
#include <cstdint>
#include <string>
#include "amqp/frames/channel_frame.h"
#include "amqp/string_field.h"

namespace AMQP {

// channel.open: sent by the client; refused on receipt.
class ChannelOpenFrame final : public ChannelFrame
{
public:
    static constexpr uint16_t methodNumber = 10;

    explicit ChannelOpenFrame(uint16_t channel);
    explicit ChannelOpenFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    void fill(OutBuffer &buffer) const override;

    const std::string &outOfBand() const { return _outOfBand.value(); }

private:
    ShortStringField _outOfBand;
};

}
