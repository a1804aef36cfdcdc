/*
 * Decodes, copies, sizes and encodes a field array. Decoding reads a 32-bit byte length and
 * decodes typed values only within it; encoding writes that length, then each value as its type
 * letter followed by its own encoding. Copies clone every value.
 */
#include "amqp/fields/array.h"

#include "amqp/fields/in_buffer.h"
#include "amqp/fields/out_buffer.h"
#include "amqp/fields/string_field.h"

namespace AMQP {

Array::Array(InBuffer &buffer)
{
    rewindOnFailure(buffer, [&] {
        NestedRead nested(buffer);
        uint32_t length = buffer.nextUint32();
        BoundedRead bounded(buffer, length);
        while (buffer.remaining() != 0) {
            auto value = Field::decode(buffer);
            // an unknown type letter: skip to the array's declared end
            if (!value) {
                // Consumes the rest of the declared length so the reader continues after the
                // array.
                buffer.nextData(buffer.remaining());
                break;
            }
            _values.push_back(std::move(value));
        }
    });
}

Array::Array(const Array &other) : Field(other)
{
    _values.reserve(other._values.size());
    for (const auto &value : other._values) _values.push_back(value->clone());
}

Array &Array::operator=(const Array &other)
{
    if (this == &other) return *this;
    _values.clear();
    for (const auto &value : other._values) _values.push_back(value->clone());
    return *this;
}

const Field &Array::get(uint8_t index) const
{
    // An index past the end gets a shared empty short string instead of failing.
    static const ShortStringField empty;
    if (index < _values.size()) return *_values[index];
    return empty;
}

size_t Array::size() const
{
    // The length prefix plus a type letter per value: two values of 4 bytes each give 4 + 5 + 5 =
    // 14.
    size_t total = sizeof(uint32_t);
    for (const auto &value : _values) total += 1 + value->size();
    return total;
}

void Array::fill(OutBuffer &buffer) const
{
    // The prefix counts the bytes after itself, 10 in the example above.
    buffer.add(static_cast<uint32_t>(size() - sizeof(uint32_t)));
    for (const auto &value : _values) {
        buffer.add(static_cast<uint8_t>(value->typeID()));
        value->fill(buffer);
    }
}

void Array::output(std::ostream &stream) const
{
    stream << "array(";
    for (size_t i = 0; i < _values.size(); ++i) stream << (i ? "," : "") << *_values[i];
    stream << ")";
}

}
