/*
 * Describes connection.start (class 10, method 10), the broker's opening handshake frame. It
 * carries the protocol version, server properties, offered mechanisms and locales. `process`
 * answers it with connection.start-ok.
 */
#pragma once
#include <cstdint>
#include <string>

#include "amqp/fields/string_field.h"
#include "amqp/fields/table.h"
#include "amqp/frames/connection_frame.h"

namespace AMQP {

// connection.start: the broker opens the handshake with its properties.
class ConnectionStartFrame final : public ConnectionFrame
{
public:
    static constexpr uint16_t methodNumber = 10;

    // Builds the frame for sending. The argument size is computed from the table and strings here,
    // and no setter changes them afterwards.
    ConnectionStartFrame(uint8_t versionMajor, uint8_t versionMinor, const Table &properties,
                         const std::string &mechanisms, const std::string &locales);
    explicit ConnectionStartFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    void fill(OutBuffer &buffer) const override;
    bool process(ConnectionImpl *connection) override;

    uint8_t versionMajor() const { return _versionMajor; }
    uint8_t versionMinor() const { return _versionMinor; }
    // `process` hands this table to the connection through setProtocolOk.
    const Table &properties() const { return _properties; }
    const std::string &mechanisms() const { return _mechanisms.value(); }
    const std::string &locales() const { return _locales.value(); }

private:
    uint8_t _versionMajor;
    uint8_t _versionMinor;
    Table _properties;
    LongStringField _mechanisms;
    LongStringField _locales;
};

}
