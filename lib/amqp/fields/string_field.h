#pragma once
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "amqp/channel/exception.h"
#include "amqp/fields/numeric_field.h"

namespace AMQP {

// Refuses a text that does not fit the length prefix of its string kind, so
// that it is never written with a wrapped length.
template <typename LengthField> void checkStringLength(size_t length)
{
    using Length = decltype(std::declval<LengthField>().value());
    if (length <= std::numeric_limits<Length>::max()) return;
    if constexpr (sizeof(Length) == 1) throw Exception("short string longer than 255 bytes");
    else throw Exception("long string longer than 4294967295 bytes");
}

// A run of bytes (zero bytes allowed) with a length prefix of the
// LengthField kind: one octet for short strings, four for long strings.
template <typename LengthField, char Letter> class StringField : public Field
{
public:
    StringField() = default;
    StringField(const std::string &value) : _value(value) { checkStringLength<LengthField>(_value.size()); }
    StringField(std::string &&value) : _value(std::move(value)) { checkStringLength<LengthField>(_value.size()); }
    StringField(const char *value) : _value(value) { checkStringLength<LengthField>(_value.size()); }
    explicit StringField(InBuffer &buffer)
    {
        rewindOnFailure(buffer, [&] {
            LengthField length(buffer);
            _value.assign(buffer.nextData(length.value()), length.value());
        });
    }

    const std::string &value() const { return _value; }
    // Hands the text over without copying it, leaving the field empty.
    std::string take() { return std::move(_value); }

    std::unique_ptr<Field> clone() const override { return std::make_unique<StringField>(*this); }
    size_t size() const override { return sizeof(decltype(std::declval<LengthField>().value())) + _value.size(); }
    void fill(OutBuffer &buffer) const override
    {
        LengthField(static_cast<decltype(std::declval<LengthField>().value())>(_value.size())).fill(buffer);
        buffer.add(_value);
    }
    char typeID() const override { return Letter; }
    void output(std::ostream &stream) const override { stream << "string(" << _value << ")"; }

    operator const std::string &() const override { return _value; }
    bool isString() const override { return true; }

private:
    std::string _value;
};

using ShortStringField = StringField<Uint8Field, 's'>;
using LongStringField = StringField<Uint32Field, 'S'>;

// A short string read in place: the view refers to the buffer's bytes, for
// a name that is only looked at while its frame is processed.
inline std::string_view shortStringView(InBuffer &buffer)
{
    return rewindOnFailure(buffer, [&] {
        uint8_t length = buffer.nextUint8();
        return std::string_view(buffer.nextData(length), length);
    });
}

// Writes a short string its holder has checked to fit.
inline void fillShortString(OutBuffer &buffer, std::string_view value)
{
    buffer.add(static_cast<uint8_t>(value.size()));
    buffer.add(value.data(), value.size());
}

}
