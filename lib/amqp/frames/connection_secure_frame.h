/*
 * Describes connection.secure (class 10, method 20), a broker challenge held as one long string.
 * It overrides no `process`.
 */
#pragma once
#include <cstdint>
#include <string>

#include "amqp/fields/string_field.h"
#include "amqp/frames/connection_frame.h"

namespace AMQP {

// connection.secure: a challenge the client does not answer; refused on receipt.
class ConnectionSecureFrame final : public ConnectionFrame
{
public:
    static constexpr uint16_t methodNumber = 20;

    explicit ConnectionSecureFrame(const std::string &challenge);
    explicit ConnectionSecureFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    void fill(OutBuffer &buffer) const override;

    const std::string &challenge() const { return _challenge.value(); }

private:
    // A long string, so the challenge is not limited to a short string's 255 octets.
    LongStringField _challenge;
};

}
