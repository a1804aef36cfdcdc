#pragma once
#include <cstdint>
#include <string>

#include "amqp/frames/close_frame.h"
#include "amqp/frames/connection_frame.h"

namespace AMQP {

// connection.close: sent by either side; the only frame still sent once a close was asked for.
class ConnectionCloseFrame final : public CloseFrame<ConnectionFrame>
{
public:
    static constexpr uint16_t methodNumber = 50;

    ConnectionCloseFrame(uint16_t code, const std::string &text, uint16_t failingClass, uint16_t failingMethod)
        : CloseFrame(code, text, failingClass, failingMethod)
    {}
    explicit ConnectionCloseFrame(ReceivedFrame &frame) : CloseFrame(frame) {}

    uint16_t methodID() const override { return methodNumber; }
    bool partOfShutdown() const override { return true; }
    bool process(ConnectionImpl *connection) override;
};

}
