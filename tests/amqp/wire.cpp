#include "wire.h"
#include <cctype>
#include <sstream>
#include <stdexcept>
#include "amqp/copied_buffer.h"

namespace Wire {

std::string bytes(const std::string &hex)
{
    std::string digits;
    for (char c : hex)
        if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
    if (digits.size() % 2 != 0) throw std::invalid_argument("odd number of hex digits");
    std::string out;
    for (size_t i = 0; i < digits.size(); i += 2) out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

std::string encode(const AMQP::Field &field)
{
    StringOut out;
    field.fill(out);
    return out.text;
}

std::string encodeTyped(const AMQP::Field &field)
{
    StringOut out;
    out.add(static_cast<uint8_t>(field.typeID()));
    field.fill(out);
    return out.text;
}

std::string encode(const AMQP::Frame &frame)
{
    AMQP::CopiedBuffer copy(frame);
    return std::string(copy.data(), copy.size());
}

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
