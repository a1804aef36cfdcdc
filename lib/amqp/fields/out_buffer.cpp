/*
 * Implements the multi-octet adds of OutBuffer: each converts its value to big-endian and appends
 * it in one call, and floats and doubles travel as their bit patterns through the same integer
 * paths.
 */
#include "amqp/fields/out_buffer.h"

#include <bit>

#include "amqp/fields/byte_order.h"

namespace AMQP {

void OutBuffer::add(uint16_t value)
{
    value = bigEndian(value);
    append(&value, sizeof value);
}

void OutBuffer::add(uint32_t value)
{
    value = bigEndian(value);
    append(&value, sizeof value);
}

void OutBuffer::add(uint64_t value)
{
    value = bigEndian(value);
    append(&value, sizeof value);
}

void OutBuffer::add(float value) { add(std::bit_cast<uint32_t>(value)); }

void OutBuffer::add(double value) { add(std::bit_cast<uint64_t>(value)); }

}
