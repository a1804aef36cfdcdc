/*
 * Describes connection.open (class 10, method 40), which names the virtual host.
 * ConnectionTuneFrame::process sends it right after tune-ok.
 */
#pragma once
#include <cstdint>
#include <string>

#include "amqp/fields/string_field.h"
#include "amqp/frames/connection_frame.h"

namespace AMQP {

// connection.open: opens the virtual host; the reserved fields are written empty.
class ConnectionOpenFrame final : public ConnectionFrame
{
public:
    static constexpr uint16_t methodNumber = 40;

    explicit ConnectionOpenFrame(const std::string &vhost);
    explicit ConnectionOpenFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    // Flagged as a handshake frame, as tune-ok and start-ok are.
    bool partOfHandshake() const override { return true; }
    void fill(OutBuffer &buffer) const override;

    const std::string &vhost() const { return _vhost.value(); }
    const std::string &capabilities() const { return _capabilities.value(); }
    uint8_t insist() const { return _insist; }

private:
    ShortStringField _vhost;
    // Never set by the sending constructor; only a parsed frame gives it a value.
    ShortStringField _capabilities;
    // Zero unless read from a received frame, since the sending constructor does not set it.
    uint8_t _insist = 0;
};

}
