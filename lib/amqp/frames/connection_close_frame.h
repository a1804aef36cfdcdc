#pragma once
#include <cstdint>
#include <string>
#include "amqp/frames/connection_frame.h"
#include "amqp/string_field.h"

namespace AMQP {

// connection.close: sent by either side; the only frame still sent once a close was asked for.
class ConnectionCloseFrame final : public ConnectionFrame
{
public:
    static constexpr uint16_t methodNumber = 50;

    ConnectionCloseFrame(uint16_t code, const std::string &text, uint16_t failingClass, uint16_t failingMethod);
    explicit ConnectionCloseFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    bool partOfShutdown() const override { return true; }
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
