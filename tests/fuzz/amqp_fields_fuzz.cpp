// Feeds arbitrary bytes to field decoding, and checks that whatever decodes
// encodes to bytes that decode to the same encoding again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "amqp/channel/exception.h"
#include "amqp/fields/byte_buffer.h"
#include "amqp/fields/field.h"
#include "amqp/fields/in_buffer.h"
#include "amqp/fields/meta_data.h"
#include "amqp/fields/out_buffer.h"

namespace {

// Collects every appended byte in text, so the length and content of an encoding can be compared.
class StringOut : public AMQP::OutBuffer
{
public:
    void append(const void *data, size_t size) override { text.append(static_cast<const char *>(data), size); }
    std::string text;
};

// Encodes a field the way decode reads it, with the type octet first. It aborts unless the result
// is exactly size()+1 bytes.
std::string typed(const AMQP::Field &field)
{
    StringOut out;
    out.add(static_cast<uint8_t>(field.typeID()));
    field.fill(out);
    if (out.text.size() != field.size() + 1) std::abort();
    return out.text;
}

// Decoding the typed bytes must succeed, use all of them, and encode to the same bytes again.
void roundTrip(const AMQP::Field &field)
{
    std::string first = typed(field);
    AMQP::ByteBuffer buffer(first.data(), first.size());
    AMQP::InBuffer in(buffer);
    auto again = AMQP::Field::decode(in);
    if (!again || in.remaining() != 0 || typed(*again) != first) std::abort();
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    AMQP::ByteBuffer buffer(reinterpret_cast<const char *>(data), size);
    AMQP::InBuffer in(buffer);
    try {
        while (in.remaining() != 0) {
            size_t before = in.position();
            auto field = AMQP::Field::decode(in);
            if (field) roundTrip(*field);
            // A decode that consumed nothing would loop forever on the same bytes.
            if (in.position() == before) std::abort();
        }
    } catch (const AMQP::ProtocolException &) {}
    // A second InBuffer reads the same bytes as a property set, whose fill must write exactly
    // size() bytes. A protocol error only ends that pass.
    try {
        AMQP::InBuffer properties(buffer);
        AMQP::MetaData meta(properties);
        StringOut out;
        meta.fill(out);
        if (out.text.size() != meta.size()) std::abort();
    } catch (const AMQP::ProtocolException &) {}
    return 0;
}
