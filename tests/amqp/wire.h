#pragma once
// Helpers for byte-exact expectations: hex strings to bytes and back, and
// an output buffer that collects what a field or frame writes.
#include <string>

#include "amqp/fields/byte_buffer.h"
#include "amqp/fields/field.h"
#include "amqp/fields/out_buffer.h"
#include "amqp/frames/frame.h"
#include "support/fixtures/hex.h"

namespace Wire {

using Support::bytes;
using Support::hex;

class StringOut : public AMQP::OutBuffer
{
public:
    void append(const void *data, size_t size) override { text.append(static_cast<const char *>(data), size); }
    std::string text;
};

// A field's value encoding, without its type letter.
std::string encode(const AMQP::Field &field);

// A field with its type letter in front, as it stands in a container.
std::string encodeTyped(const AMQP::Field &field);

// A frame as it goes on the wire, end octet included.
std::string encode(const AMQP::Frame &frame);

// A frame envelope around a payload.
std::string frame(uint8_t type, uint16_t channel, const std::string &payload);

// The text form of a field.
std::string text(const AMQP::Field &field);

// Owns the bytes a ByteBuffer views.
struct Bytes
{
    explicit Bytes(std::string data) : data(std::move(data)), buffer(this->data.data(), this->data.size()) {}
    std::string data;
    AMQP::ByteBuffer buffer;
};

}
