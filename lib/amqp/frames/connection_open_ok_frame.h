/*
 * Describes connection.open-ok (class 10, method 41), the broker's answer to connection.open. Its
 * handler ends the handshake by marking the connection ready.
 */
#pragma once
#include <cstdint>
#include <string>

#include "amqp/fields/string_field.h"
#include "amqp/frames/connection_frame.h"

namespace AMQP {

// connection.open-ok: the handshake is done.
class ConnectionOpenOKFrame final : public ConnectionFrame
{
public:
    static constexpr uint16_t methodNumber = 41;

    ConnectionOpenOKFrame();
    explicit ConnectionOpenOKFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    void fill(OutBuffer &buffer) const override;
    bool process(ConnectionImpl *connection) override;

    const std::string &knownHosts() const { return _knownHosts.value(); }

private:
    // Read from received frames; left default when the client builds one.
    ShortStringField _knownHosts;
};

}
