/*
 * Describes connection.secure-ok (class 10, method 21), one long-string response to a challenge.
 * It overrides no `process`.
 */
#pragma once
#include <cstdint>
#include <string>

#include "amqp/fields/string_field.h"
#include "amqp/frames/connection_frame.h"

namespace AMQP {

// connection.secure-ok: only a server takes it; refused on receipt.
class ConnectionSecureOKFrame final : public ConnectionFrame
{
public:
    static constexpr uint16_t methodNumber = 21;

    explicit ConnectionSecureOKFrame(const std::string &response);
    explicit ConnectionSecureOKFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    void fill(OutBuffer &buffer) const override;

    const std::string &response() const { return _response.value(); }

private:
    // A long string, so the response is not limited to a short string's 255 octets.
    LongStringField _response;
};

}
