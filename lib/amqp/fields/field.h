#pragma once
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>

namespace AMQP {

class Array;
class InBuffer;
class OutBuffer;
class Table;

// A typed value of a field table or array. The type letter is written and
// read by the container; fill and size cover only the value. Conversions
// that do not apply to a kind give an empty string, 0, or an empty
// container, so a reader need not test the kind first.
class Field
{
public:
    Field() = default;
    Field(const Field &) = default;
    Field &operator=(const Field &) = default;
    virtual ~Field() = default;

    virtual std::unique_ptr<Field> clone() const = 0;
    virtual size_t size() const = 0;
    virtual void fill(OutBuffer &buffer) const = 0;
    virtual char typeID() const = 0;
    virtual void output(std::ostream &stream) const = 0;

    virtual operator const std::string &() const;
    virtual operator char const *() const { return nullptr; }
    virtual operator unsigned char() const { return 0; }
    virtual operator unsigned short() const { return 0; }
    virtual operator unsigned int() const { return 0; }
    virtual operator unsigned long() const { return 0; }
    virtual operator signed char() const { return 0; }
    virtual operator short() const { return 0; }
    virtual operator int() const { return 0; }
    virtual operator long() const { return 0; }
    virtual operator float() const { return 0; }
    virtual operator double() const { return 0; }
    virtual operator const Array &() const;
    virtual operator const Table &() const;

    virtual bool isInteger() const { return false; }
    virtual bool isDecimal() const { return false; }
    virtual bool isArray() const { return false; }
    virtual bool isTable() const { return false; }
    virtual bool isBoolean() const { return false; }
    virtual bool isString() const { return false; }
    virtual bool isVoid() const { return false; }

    // Reads a type letter and the value it announces. An unknown letter
    // gives an empty pointer with only the letter consumed; a value cut off
    // raises "frame out of range" and consumes nothing.
    static std::unique_ptr<Field> decode(InBuffer &buffer);

    // The letter byte-array values arrive with; read as a long string.
    static constexpr char byteArrayLetter = 'x';
};

std::ostream &operator<<(std::ostream &stream, const Field &field);

}
