#pragma once
#include <string>

namespace AMQP {

class Table;

// The assignable handle of one entry of a container: assigning to it stores
// a new value under the key. A temporary, returned by Table::operator[].
// Texts become long strings, booleans a set with bit 0 only.
template <typename Container, typename Key> class FieldProxy
{
public:
    FieldProxy(Container *container, Key key) : _container(container), _key(std::move(key)) {}

    FieldProxy &operator=(bool value);
    FieldProxy &operator=(const std::string &value);
    FieldProxy &operator=(const char *value);
    FieldProxy &operator=(const Table &value);

private:
    Container *_container;
    Key _key;
};

}
