/*
 * Gives Field the empty defaults for its string and container conversions, and the decoder that
 * turns a type letter into the matching field. decode reads the letter, decodeValue picks the
 * class, and that class's InBuffer constructor reads its own value.
 */
#include "amqp/fields/field.h"

#include "amqp/fields/array.h"
#include "amqp/fields/boolean_set.h"
#include "amqp/fields/decimal_field.h"
#include "amqp/fields/in_buffer.h"
#include "amqp/fields/numeric_field.h"
#include "amqp/fields/string_field.h"
#include "amqp/fields/table.h"
#include "amqp/fields/void_field.h"

namespace AMQP {

Field::operator const std::string &() const
{
    // These are function-local statics, so the returned reference stays valid for the whole
    // program and callers may keep it.
    static const std::string empty;
    return empty;
}

Field::operator const Array &() const
{
    static const Array empty;
    return empty;
}

Field::operator const Table &() const
{
    static const Table empty;
    return empty;
}

namespace {

template <typename T> std::unique_ptr<Field> make(InBuffer &buffer) { return std::make_unique<T>(buffer); }

std::unique_ptr<Field> decodeValue(char letter, InBuffer &buffer)
{
    switch (letter) {
    case 't': return make<BooleanSet>(buffer);
    // The case of the letters differs by width: 'b' is signed and 'B' unsigned, while 'U', 'I' and
    // 'L' are signed and 'u', 'i' and 'l' unsigned.
    case 'b': return make<Int8Field>(buffer);
    case 'B': return make<Uint8Field>(buffer);
    case 'U': return make<Int16Field>(buffer);
    case 'u': return make<Uint16Field>(buffer);
    case 'I': return make<Int32Field>(buffer);
    case 'i': return make<Uint32Field>(buffer);
    case 'L': return make<Int64Field>(buffer);
    case 'l': return make<Uint64Field>(buffer);
    case 'f': return make<FloatField>(buffer);
    case 'd': return make<DoubleField>(buffer);
    case 'D': return make<DecimalField>(buffer);
    case 's': return make<ShortStringField>(buffer);
    case 'S': return make<LongStringField>(buffer);
    case Field::byteArrayLetter: return make<LongStringField>(buffer);
    case 'A': return make<Array>(buffer);
    case 'T': return make<TimestampField>(buffer);
    case 'F': return make<Table>(buffer);
    case 'V': return make<VoidField>(buffer);
    // An unknown letter yields null without throwing, so the letter stays consumed.
    default: return nullptr;
    }
}

}

std::unique_ptr<Field> Field::decode(InBuffer &buffer)
{
    // A truncated value also rewinds past the letter.
    return rewindOnFailure(buffer, [&] {
        char letter = static_cast<char>(buffer.nextUint8());
        return decodeValue(letter, buffer);
    });
}

std::ostream &operator<<(std::ostream &stream, const Field &field)
{
    field.output(stream);
    return stream;
}

}
