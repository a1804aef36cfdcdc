#pragma once
#include <cstdint>

#include "amqp/fields/field.h"

namespace AMQP {

// Eight booleans in one octet; boolean i is bit i (bit 0 the least
// significant). A single AMQP boolean is a set with only bit 0 in use.
class BooleanSet : public Field
{
public:
    static constexpr unsigned count = 8;

    BooleanSet(bool b0 = false, bool b1 = false, bool b2 = false, bool b3 = false, bool b4 = false, bool b5 = false,
               bool b6 = false, bool b7 = false)
        : _byte(static_cast<uint8_t>(b0 | b1 << 1 | b2 << 2 | b3 << 3 | b4 << 4 | b5 << 5 | b6 << 6 | b7 << 7))
    {}
    explicit BooleanSet(InBuffer &buffer);

    bool get(unsigned index) const { return index < count && ((_byte >> index) & 1) != 0; }
    void set(unsigned index, bool value);
    uint8_t value() const { return _byte; }

    std::unique_ptr<Field> clone() const override { return std::make_unique<BooleanSet>(*this); }
    size_t size() const override { return sizeof _byte; }
    void fill(OutBuffer &buffer) const override;
    char typeID() const override { return 't'; }
    void output(std::ostream &stream) const override;
    bool isBoolean() const override { return true; }

private:
    uint8_t _byte;
};

}
