#pragma once
#include <cstdint>
#include <string>
#include "amqp/frames/basic_frame.h"
#include "amqp/string_field.h"

namespace AMQP {

// basic.consume-ok: the tag the consumer is registered under.
class BasicConsumeOKFrame final : public BasicFrame
{
public:
    static constexpr uint16_t methodNumber = 21;

    BasicConsumeOKFrame(uint16_t channel, const std::string &consumerTag);
    explicit BasicConsumeOKFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    void fill(OutBuffer &buffer) const override;
    bool process(ConnectionImpl *connection) override;

    const std::string &consumerTag() const { return _consumerTag.value(); }

private:
    ShortStringField _consumerTag;
};

}
