/*
 * Builds the byte strings that tests compare AMQP fields and frames against. A StringOut collects
 * whatever a field's fill writes, and a frame's bytes are taken from a CopiedBuffer made from it.
 */
#include "wire.h"

#include <sstream>

#include "amqp/frames/copied_buffer.h"

namespace Wire {

std::string encode(const AMQP::Field &field)
{
    StringOut out;
    field.fill(out);
    return out.text;
}

std::string encodeTyped(const AMQP::Field &field)
{
    StringOut out;
    // The type id goes first as a single octet, then the value, as in a container.
    out.add(static_cast<uint8_t>(field.typeID()));
    field.fill(out);
    return out.text;
}

std::string encode(const AMQP::Frame &frame)
{
    AMQP::CopiedBuffer copy(frame);
    return std::string(copy.data(), copy.size());
}

// The envelope is the type octet, the channel, the payload size as four octets, the payload, and
// then the end octet.
std::string frame(uint8_t type, uint16_t channel, const std::string &payload)
{
    StringOut out;
    out.add(type);
    out.add(channel);
    out.add(static_cast<uint32_t>(payload.size()));
    out.add(payload);
    out.add(uint8_t{0xCE});
    return out.text;
}

std::string text(const AMQP::Field &field)
{
    std::ostringstream stream;
    stream << field;
    return stream.str();
}

}
