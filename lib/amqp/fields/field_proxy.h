#pragma once
#include <string>

namespace AMQP {

class Field;
class Table;

// The assignable handle of one entry of a container: assigning to it stores
// a new value under the key. A temporary, returned by Table::operator[].
// Texts become long strings, booleans a set with bit 0 only; a number
// becomes the numeric field of its own width and signedness ("I" for int,
// "i" for unsigned, "L" for a signed 64-bit, "d" for double, ...), so
// that table["x-max-length"] = 1 stores the number 1, not true; a 16-bit
// number becomes a signed 32-bit one ("I"), which RabbitMQ takes where it
// refuses the 16-bit letters.
template <typename Container, typename Key> class FieldProxy
{
public:
    FieldProxy(Container *container, Key key) : _container(container), _key(std::move(key)) {}

    FieldProxy &operator=(bool value);
    FieldProxy &operator=(const std::string &value);
    FieldProxy &operator=(const char *value);
    FieldProxy &operator=(const Table &value);

    FieldProxy &operator=(signed char value);
    FieldProxy &operator=(unsigned char value);
    FieldProxy &operator=(short value);
    FieldProxy &operator=(unsigned short value);
    FieldProxy &operator=(int value);
    FieldProxy &operator=(unsigned int value);
    FieldProxy &operator=(long value);
    FieldProxy &operator=(unsigned long value);
    FieldProxy &operator=(long long value);
    FieldProxy &operator=(unsigned long long value);
    FieldProxy &operator=(float value);
    FieldProxy &operator=(double value);

private:
    // Stores a copy of the field under the key.
    FieldProxy &store(const Field &field);

    Container *_container;
    Key _key;
};

}
