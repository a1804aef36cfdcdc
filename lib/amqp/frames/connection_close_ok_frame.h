#pragma once
#include <cstdint>

#include "amqp/frames/connection_frame.h"

namespace AMQP {

// connection.close-ok: confirms a close. It answers a broker's close also while the client's own
// close is under way, so it counts as part of the shutdown.
class ConnectionCloseOKFrame final : public ConnectionFrame
{
public:
    static constexpr uint16_t methodNumber = 51;

    ConnectionCloseOKFrame() : ConnectionFrame(0) {}
    explicit ConnectionCloseOKFrame(ReceivedFrame &frame) : ConnectionFrame(frame) {}

    uint16_t methodID() const override { return methodNumber; }
    bool partOfShutdown() const override { return true; }
    bool process(ConnectionImpl *connection) override;
};

}
