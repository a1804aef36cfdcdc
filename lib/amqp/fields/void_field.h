/*
 * A field with no value: decoding consumes nothing after the type letter, encoding writes nothing,
 * and its size is 0.
 */
#pragma once
#include "amqp/fields/field.h"

namespace AMQP {

// No value: on the wire the type letter alone.
class VoidField : public Field
{
public:
    VoidField() = default;
    // The buffer is left untouched because no octets follow the letter.
    explicit VoidField(InBuffer &) {}

    std::unique_ptr<Field> clone() const override { return std::make_unique<VoidField>(); }
    size_t size() const override { return 0; }
    void fill(OutBuffer &) const override {}
    char typeID() const override { return 'V'; }
    void output(std::ostream &stream) const override { stream << "void()"; }
    bool isVoid() const override { return true; }
};

}
