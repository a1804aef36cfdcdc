/*
 * Declares the decimal value with type letter 'D', which decodeValue in field.cpp builds from an
 * InBuffer. It overrides only the float and double conversions, so the integer conversions of
 * Field give 0.
 */
#pragma once
#include <cstdint>

#include "amqp/fields/field.h"

namespace AMQP {

// A decimal: an unscaled 32-bit number with a count of decimal places.
class DecimalField : public Field
{
public:
    DecimalField(uint8_t places, uint32_t number) : _places(places), _number(number) {}
    explicit DecimalField(InBuffer &buffer);

    uint8_t places() const { return _places; }
    uint32_t number() const { return _number; }

    std::unique_ptr<Field> clone() const override { return std::make_unique<DecimalField>(*this); }
    // Five octets; the container writes the type letter, not this field.
    size_t size() const override { return sizeof _places + sizeof _number; }
    void fill(OutBuffer &buffer) const override;
    char typeID() const override { return 'D'; }
    void output(std::ostream &stream) const override;

    operator double() const override;
    // Narrowed from the double value.
    operator float() const override { return static_cast<float>(static_cast<double>(*this)); }
    bool isDecimal() const override { return true; }

private:
    uint8_t _places;
    uint32_t _number;
};

}
