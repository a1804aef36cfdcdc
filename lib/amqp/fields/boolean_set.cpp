/*
 * Reads, writes, edits and prints the single octet of a BooleanSet, which goes on the wire as is.
 */
#include "amqp/fields/boolean_set.h"

#include "amqp/fields/in_buffer.h"
#include "amqp/fields/out_buffer.h"

namespace AMQP {

BooleanSet::BooleanSet(InBuffer &buffer) : _byte(buffer.nextUint8()) {}

void BooleanSet::set(unsigned index, bool value)
{
    // An index of 8 or more is ignored; index 3 sets or clears mask 0x08.
    if (index >= count) return;
    uint8_t bit = static_cast<uint8_t>(1u << index);
    _byte = value ? (_byte | bit) : (_byte & ~bit);
}

void BooleanSet::fill(OutBuffer &buffer) const { buffer.add(_byte); }

void BooleanSet::output(std::ostream &stream) const
{
    stream << "booleanset(";
    for (unsigned i = 0; i < count; ++i) stream << (i ? "," : "") << (get(i) ? 1 : 0);
    stream << ")";
}

}
