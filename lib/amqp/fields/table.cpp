/*
 * Decodes, copies, looks up and encodes field tables. Entries live in a map of owned Field
 * pointers, so a copy clones every value and a lookup of an absent name returns one shared empty
 * short string instead of failing. The encoded size is summed from the entries, and fill writes it
 * first as the length prefix, then name, type letter and value for each entry in the map's
 * byte-wise order.
 */
#include "amqp/fields/table.h"

#include "amqp/fields/in_buffer.h"
#include "amqp/fields/out_buffer.h"
#include "amqp/fields/string_field.h"

namespace AMQP {

namespace {

// A single static instance, so the reference that get returns for a missing name stays valid for
// the whole program.
const Field &missing()
{
    static const ShortStringField empty;
    return empty;
}

}

Table::Table(InBuffer &buffer)
{
    rewindOnFailure(buffer, [&] {
        NestedRead nested(buffer);
        uint32_t length = buffer.nextUint32();
        // Per the header, remaining() below counts only octets inside this table's declared
        // length, so the loop stops at the table's end rather than the frame's.
        BoundedRead bounded(buffer, length);
        while (buffer.remaining() != 0) {
            ShortStringField name(buffer);
            auto value = Field::decode(buffer);
            // an unknown type letter leaves the length of its value unknown:
            // the rest of this table cannot be read, but what follows it can
            if (!value) {
                buffer.nextData(buffer.remaining());
                break;
            }
            // A name that appears twice keeps only its later value.
            _fields[name.value()] = std::move(value);
        }
    });
}

Table::Table(const Table &other) : Field(other)
{
    for (const auto &[name, value] : other._fields) _fields.emplace(name, value->clone());
}

Table &Table::operator=(const Table &other)
{
    // Without this guard, clear() would destroy the entries before they could be cloned.
    if (this == &other) return *this;
    _fields.clear();
    for (const auto &[name, value] : other._fields) _fields.emplace(name, value->clone());
    return *this;
}

Table &Table::set(const std::string &name, const Field &value)
{
    checkStringLength<Uint8Field>(name.size());
    // An existing name is replaced; the stored value is a clone, so the caller may change or drop
    // its field afterwards.
    _fields[name] = value.clone();
    return *this;
}

const Field &Table::get(const std::string &name) const
{
    auto found = _fields.find(name);
    return found == _fields.end() ? missing() : *found->second;
}

std::vector<std::string> Table::keys() const
{
    std::vector<std::string> names;
    names.reserve(_fields.size());
    for (const auto &entry : _fields) names.push_back(entry.first);
    return names;
}

size_t Table::size() const
{
    size_t total = sizeof(uint32_t);
    // Per entry: one octet of name length, the name, one octet of type letter, the value. Example:
    // "ttl" holding a Uint32Field costs 1 + 3 + 1 + 4 = 9, so the table totals 4 + 9 = 13.
    for (const auto &[name, value] : _fields) total += 1 + name.size() + 1 + value->size();
    return total;
}

void Table::fill(OutBuffer &buffer) const
{
    // The prefix excludes its own four octets: the table of 13 octets above is announced as 9.
    buffer.add(static_cast<uint32_t>(size() - sizeof(uint32_t)));
    for (const auto &[name, value] : _fields) {
        buffer.add(static_cast<uint8_t>(name.size()));
        buffer.add(name);
        buffer.add(static_cast<uint8_t>(value->typeID()));
        value->fill(buffer);
    }
}

void Table::output(std::ostream &stream) const
{
    stream << "table(";
    bool first = true;
    for (const auto &[name, value] : _fields) {
        stream << (first ? "" : ",") << name << ":" << *value;
        first = false;
    }
    stream << ")";
}

}
