/*
 * Specialises the assignments of a table entry's proxy: each wraps the value in a field type and
 * stores it under the key, so true becomes a BooleanSet, both text forms a LongStringField, and a
 * table is stored as a nested table.
 */
#include "amqp/field_proxy.h"
#include "amqp/boolean_set.h"
#include "amqp/string_field.h"
#include "amqp/table.h"

namespace AMQP {

template <> FieldProxy<Table, std::string> &FieldProxy<Table, std::string>::operator=(bool value)
{
    _container->set(_key, BooleanSet(value));
    return *this;
}

template <> FieldProxy<Table, std::string> &FieldProxy<Table, std::string>::operator=(const std::string &value)
{
    _container->set(_key, LongStringField(value));
    return *this;
}

template <> FieldProxy<Table, std::string> &FieldProxy<Table, std::string>::operator=(const char *value)
{
    _container->set(_key, LongStringField(value));
    return *this;
}

template <> FieldProxy<Table, std::string> &FieldProxy<Table, std::string>::operator=(const Table &value)
{
    _container->set(_key, value);
    return *this;
}

}
