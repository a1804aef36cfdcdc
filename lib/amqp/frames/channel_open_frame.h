/*
 * Describes channel.open (class 20, method 10). Its one argument is a reserved short string.
 */
#pragma once
#include <cstdint>
#include <string>

#include "amqp/fields/string_field.h"
#include "amqp/frames/channel_frame.h"

namespace AMQP {

// channel.open: sent by the client; refused on receipt.
class ChannelOpenFrame final : public ChannelFrame
{
public:
    static constexpr uint16_t methodNumber = 10;

    // Sets no out-of-band value; the string stays default-constructed for sending.
    explicit ChannelOpenFrame(uint16_t channel);
    explicit ChannelOpenFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    void fill(OutBuffer &buffer) const override;

    const std::string &outOfBand() const { return _outOfBand.value(); }

private:
    // Holds a value only when parsed from a received frame.
    ShortStringField _outOfBand;
};

}
