/*
 * Defines the assignments of the table proxy that Table::operator[] returns. Each one picks a
 * field kind for the value, builds it on the stack and passes it to Table::set under the proxy's
 * key. Numbers go through numericField, which chooses by width and signedness at compile time;
 * booleans, texts and tables have their own overloads. Each returns the proxy, so assignments
 * chain.
 */
#include "amqp/fields/field_proxy.h"

#include <cstdint>
#include <type_traits>

#include "amqp/fields/boolean_set.h"
#include "amqp/fields/numeric_field.h"
#include "amqp/fields/string_field.h"
#include "amqp/fields/table.h"

namespace AMQP {

namespace {

// The numeric field of the same width and signedness as T, but a 16-bit
// number goes as a signed 32-bit one: RabbitMQ refuses the 16-bit letters
// of the AMQP 0-9-1 grammar, and every 16-bit value fits.
template <typename T> auto numericField(T value)
{
    if constexpr (std::is_floating_point_v<T>) {
        // A float stays single precision; any other floating type becomes a double.
        if constexpr (sizeof(T) == sizeof(float)) return FloatField(value);
        else return DoubleField(static_cast<double>(value));
    } else if constexpr (std::is_signed_v<T>) {
        // Signed: one octet stays 'b', short and int become 'I', a 4-byte long also becomes 'I',
        // and an 8-byte long or long long becomes 'L'.
        if constexpr (sizeof(T) == 1) return Int8Field(value);
        else if constexpr (sizeof(T) <= 4) return Int32Field(value);
        else return Int64Field(value);
    } else {
        // Unsigned: 65535 as an unsigned short becomes Int32Field 65535, which fits the signed
        // 32-bit range; a 4-byte unsigned stays unsigned 32-bit.
        if constexpr (sizeof(T) == 1) return Uint8Field(value);
        else if constexpr (sizeof(T) == 2) return Int32Field(value);
        else if constexpr (sizeof(T) == 4) return Uint32Field(value);
        else return Uint64Field(value);
    }
}

}

using TableProxy = FieldProxy<Table, std::string>;

template <> TableProxy &TableProxy::store(const Field &field)
{
    _container->set(_key, field);
    return *this;
}

template <> TableProxy &TableProxy::operator=(signed char value) { return store(numericField(value)); }
template <> TableProxy &TableProxy::operator=(unsigned char value) { return store(numericField(value)); }
template <> TableProxy &TableProxy::operator=(short value) { return store(numericField(value)); }
template <> TableProxy &TableProxy::operator=(unsigned short value) { return store(numericField(value)); }
template <> TableProxy &TableProxy::operator=(int value) { return store(numericField(value)); }
template <> TableProxy &TableProxy::operator=(unsigned int value) { return store(numericField(value)); }
template <> TableProxy &TableProxy::operator=(long value) { return store(numericField(value)); }
template <> TableProxy &TableProxy::operator=(unsigned long value) { return store(numericField(value)); }
template <> TableProxy &TableProxy::operator=(long long value) { return store(numericField(value)); }
template <> TableProxy &TableProxy::operator=(unsigned long long value) { return store(numericField(value)); }
template <> TableProxy &TableProxy::operator=(float value) { return store(numericField(value)); }
template <> TableProxy &TableProxy::operator=(double value) { return store(numericField(value)); }

// BooleanSet(value) puts value in bit 0 only, the form of a single boolean.
template <> TableProxy &TableProxy::operator=(bool value) { return store(BooleanSet(value)); }
template <> TableProxy &TableProxy::operator=(const std::string &value) { return store(LongStringField(value)); }
template <> TableProxy &TableProxy::operator=(const char *value) { return store(LongStringField(value)); }
// Stores the table itself as a nested field.
template <> TableProxy &TableProxy::operator=(const Table &value) { return store(value); }

}
