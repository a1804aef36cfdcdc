/*
 * Declares basic.get-empty, method 72 of class basic. A frame built for sending leaves its cluster
 * id default-constructed, while a received one keeps the decoded value for clusterId.
 */
#pragma once
#include <cstdint>
#include <string>

#include "amqp/fields/string_field.h"
#include "amqp/frames/basic_frame.h"

namespace AMQP {

// basic.get-empty: the queue had no message.
class BasicGetEmptyFrame final : public BasicFrame
{
public:
    static constexpr uint16_t methodNumber = 72;

    explicit BasicGetEmptyFrame(uint16_t channel);
    explicit BasicGetEmptyFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    void fill(OutBuffer &buffer) const override;
    bool process(ConnectionImpl *connection) override;

    const std::string &clusterId() const { return _clusterId.value(); }

private:
    ShortStringField _clusterId;
};

}
