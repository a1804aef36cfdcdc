/*
 * Describes connection.start-ok (class 10, method 11), the client's reply to connection.start. It
 * carries properties, mechanism, login response and locale. It has no `process` override and is
 * flagged as a handshake frame.
 */
#pragma once
#include <cstdint>
#include <string>

#include "amqp/fields/string_field.h"
#include "amqp/fields/table.h"
#include "amqp/frames/connection_frame.h"

namespace AMQP {

// connection.start-ok: the client's properties and its login response.
class ConnectionStartOKFrame final : public ConnectionFrame
{
public:
    static constexpr uint16_t methodNumber = 11;

    // Sizes the arguments from the given values at construction; no setter changes the fields
    // afterwards.
    ConnectionStartOKFrame(const Table &properties, const std::string &mechanism, const std::string &response,
                           const std::string &locale);
    explicit ConnectionStartOKFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    bool partOfHandshake() const override { return true; }
    void fill(OutBuffer &buffer) const override;

    const Table &properties() const { return _properties; }
    const std::string &mechanism() const { return _mechanism.value(); }
    const std::string &response() const { return _response.value(); }
    const std::string &locale() const { return _locale.value(); }

private:
    Table _properties;
    ShortStringField _mechanism;
    // Holds the login response; ConnectionStartFrame::process fills it from the login's PLAIN
    // encoding.
    LongStringField _response;
    ShortStringField _locale;
};

}
