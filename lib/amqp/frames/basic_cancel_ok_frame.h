/*
 * basic.cancel-ok, method 31, whose only argument is the consumer tag; encoding and decoding come
 * from BasicConsumerTagFrame, and on receipt the tag is reported as a success on its channel.
 */
#pragma once
#include <cstdint>
#include <string>

#include "amqp/frames/basic_consumer_tag_frame.h"

namespace AMQP {

// basic.cancel-ok.
class BasicCancelOKFrame final : public BasicConsumerTagFrame
{
public:
    static constexpr uint16_t methodNumber = 31;

    BasicCancelOKFrame(uint16_t channel, const std::string &consumerTag) : BasicConsumerTagFrame(channel, consumerTag)
    {}
    explicit BasicCancelOKFrame(ReceivedFrame &frame) : BasicConsumerTagFrame(frame) {}

    uint16_t methodID() const override { return methodNumber; }
    bool process(ConnectionImpl *connection) override;
};

}
