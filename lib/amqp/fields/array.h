#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "amqp/fields/field.h"

namespace AMQP {

// A field array: owned typed values in insertion order. Copies are deep.
class Array : public Field
{
public:
    Array() = default;
    // Decodes an array; its values are read inside its declared length only.
    explicit Array(InBuffer &buffer);
    Array(const Array &other);
    Array(Array &&other) noexcept = default;
    Array &operator=(const Array &other);
    Array &operator=(Array &&other) noexcept = default;
    ~Array() override = default;

    // Values from position 256 on are kept and encoded but out of reach here.
    const Field &get(uint8_t index) const;
    uint32_t count() const { return static_cast<uint32_t>(_values.size()); }
    void push_back(const Field &value) { _values.push_back(value.clone()); }
    void pop_back() { _values.pop_back(); }

    std::unique_ptr<Field> clone() const override { return std::make_unique<Array>(*this); }
    size_t size() const override;
    void fill(OutBuffer &buffer) const override;
    char typeID() const override { return 'A'; }
    void output(std::ostream &stream) const override;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wclass-conversion"
    operator const Array &() const override { return *this; }
#pragma GCC diagnostic pop
    bool isArray() const override { return true; }

private:
    std::vector<std::unique_ptr<Field>> _values;
};

}
