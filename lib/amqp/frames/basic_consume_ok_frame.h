/*
 * basic.consume-ok, method 21, carrying the tag the consumer is registered under; encoding and
 * decoding are inherited from BasicConsumerTagFrame, and on receipt a copy of the tag is reported
 * as a success on its channel.
 */
#pragma once
#include <cstdint>
#include <string>

#include "amqp/frames/basic_consumer_tag_frame.h"

namespace AMQP {

// basic.consume-ok: the tag the consumer is registered under.
class BasicConsumeOKFrame final : public BasicConsumerTagFrame
{
public:
    static constexpr uint16_t methodNumber = 21;

    BasicConsumeOKFrame(uint16_t channel, const std::string &consumerTag) : BasicConsumerTagFrame(channel, consumerTag)
    {}
    explicit BasicConsumeOKFrame(ReceivedFrame &frame) : BasicConsumerTagFrame(frame) {}

    uint16_t methodID() const override { return methodNumber; }
    bool process(ConnectionImpl *connection) override;
};

}
