/*
 * Wraps one fixed-width number as a typed Field. The template parameter picks both the C++ type
 * and the one-letter code written before the value inside a table, so each alias below is a
 * distinct kind. Decoding picks the matching InBuffer reader at compile time. Encoding hands the
 * value to the OutBuffer add overload for its type, which writes it big-endian. The conversion
 * operators let a caller read any numeric field as any arithmetic type through a plain
 * static_cast.
 */
#pragma once
#include <cstdint>
#include <type_traits>

#include "amqp/fields/field.h"
#include "amqp/fields/in_buffer.h"
#include "amqp/fields/out_buffer.h"

namespace AMQP {

// A number of one of the AMQP integer or floating-point kinds.
template <typename T, char Letter> class NumericField : public Field
{
public:
    NumericField() : _value(0) {}
    NumericField(T value) : _value(value) {}
    // The value comes from read() below, which calls the InBuffer reader of exactly the width of
    // T.
    explicit NumericField(InBuffer &buffer) : _value(read(buffer)) {}

    T value() const { return _value; }

    std::unique_ptr<Field> clone() const override { return std::make_unique<NumericField>(*this); }
    // Counts only the value; a containing Table adds the octet of the type letter itself in
    // Table::size.
    size_t size() const override { return sizeof(T); }
    void fill(OutBuffer &buffer) const override { buffer.add(_value); }
    char typeID() const override { return Letter; }
    void output(std::ostream &stream) const override { stream << "numeric(" << _value << ")"; }

    // Each conversion is a bare static_cast, so narrowing wraps or truncates without notice: a
    // Uint32Field holding 300 read as unsigned char gives 44 (300 mod 256), and a DoubleField
    // holding 2.9 read as int gives 2.
    operator unsigned char() const override { return static_cast<unsigned char>(_value); }
    operator unsigned short() const override { return static_cast<unsigned short>(_value); }
    operator unsigned int() const override { return static_cast<unsigned int>(_value); }
    operator unsigned long() const override { return static_cast<unsigned long>(_value); }
    operator signed char() const override { return static_cast<signed char>(_value); }
    operator short() const override { return static_cast<short>(_value); }
    operator int() const override { return static_cast<int>(_value); }
    operator long() const override { return static_cast<long>(_value); }
    operator float() const override { return static_cast<float>(_value); }
    operator double() const override { return static_cast<double>(_value); }

    // Answers true for each of the eight integer aliases and false for FloatField and DoubleField.
    bool isInteger() const override { return std::is_integral_v<T>; }

private:
    static T read(InBuffer &buffer)
    {
        // The branch is chosen at compile time; a T matching none of the nine types tested ends in
        // nextDouble.
        if constexpr (std::is_same_v<T, int8_t>) return buffer.nextInt8();
        else if constexpr (std::is_same_v<T, uint8_t>) return buffer.nextUint8();
        else if constexpr (std::is_same_v<T, int16_t>) return buffer.nextInt16();
        else if constexpr (std::is_same_v<T, uint16_t>) return buffer.nextUint16();
        else if constexpr (std::is_same_v<T, int32_t>) return buffer.nextInt32();
        else if constexpr (std::is_same_v<T, uint32_t>) return buffer.nextUint32();
        else if constexpr (std::is_same_v<T, int64_t>) return buffer.nextInt64();
        else if constexpr (std::is_same_v<T, uint64_t>) return buffer.nextUint64();
        else if constexpr (std::is_same_v<T, float>) return buffer.nextFloat();
        else return buffer.nextDouble();
    }

    T _value;
};

using Int8Field = NumericField<int8_t, 'b'>;
using Uint8Field = NumericField<uint8_t, 'B'>;
using Int16Field = NumericField<int16_t, 'U'>;
using Uint16Field = NumericField<uint16_t, 'u'>;
using Int32Field = NumericField<int32_t, 'I'>;
using Uint32Field = NumericField<uint32_t, 'i'>;
using Int64Field = NumericField<int64_t, 'L'>;
using Uint64Field = NumericField<uint64_t, 'l'>;
// seconds since the POSIX epoch
using TimestampField = NumericField<uint64_t, 'T'>;
using FloatField = NumericField<float, 'f'>;
using DoubleField = NumericField<double, 'd'>;

}
