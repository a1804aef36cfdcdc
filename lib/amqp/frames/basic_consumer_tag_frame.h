#pragma once
#include <cstdint>
#include <string>

#include "amqp/fields/string_field.h"
#include "amqp/frames/basic_frame.h"

namespace AMQP {

// The argument that basic.consume-ok and basic.cancel-ok share: the tag of
// the consumer the reply is about.
class BasicConsumerTagFrame : public BasicFrame
{
public:
    void fill(OutBuffer &buffer) const override;

    const std::string &consumerTag() const { return _consumerTag.value(); }

protected:
    BasicConsumerTagFrame(uint16_t channel, const std::string &consumerTag);
    explicit BasicConsumerTagFrame(ReceivedFrame &frame);

private:
    ShortStringField _consumerTag;
};

}
