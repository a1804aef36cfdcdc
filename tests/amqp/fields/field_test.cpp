/*
 * Tests the AMQP field kinds: each kind's typed wire form and its decoding back through
 * Field::decode, refusal of unknown letters and cut-off values, conversions between kinds, text
 * forms, deep cloning and the short-string length bound. The decodeAll helper wraps a hex string
 * in an InBuffer and reports the position after decoding. With that position, tests check that a
 * failed or partial read moves the buffer only as far as the rules allow. Cases are tables of
 * factories and expected hex, and SCOPED_TRACE names the wire form of any case that fails.
 */
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "../wire.h"
#include "amqp/channel/exception.h"
#include "amqp/fields/array.h"
#include "amqp/fields/boolean_set.h"
#include "amqp/fields/decimal_field.h"
#include "amqp/fields/in_buffer.h"
#include "amqp/fields/numeric_field.h"
#include "amqp/fields/string_field.h"
#include "amqp/fields/table.h"
#include "amqp/fields/void_field.h"

using Wire::bytes;
using Wire::hex;

namespace {

// Decodes one typed field from hexInput. When consumed is given, it receives the InBuffer position
// after the decode. If decode throws, the exception passes through and consumed is not written.
std::unique_ptr<AMQP::Field> decodeAll(const std::string &hexInput, size_t *consumed = nullptr)
{
    Wire::Bytes input(bytes(hexInput));
    AMQP::InBuffer in(input.buffer);
    auto field = AMQP::Field::decode(in);
    if (consumed) *consumed = in.position();
    return field;
}

}

TEST(FieldEncoding, EveryKindEncodesWithItsLetterAndDecodesBack)
{
    struct Case
    {
        std::function<std::unique_ptr<AMQP::Field>()> make;
        const char *wire;
    };
    // Each factory builds a fresh field so the loop can encode it and compare it against a copy
    // decoded from the expected bytes. Worked example: BooleanSet(true, false, true) sets indexes
    // 0 and 2, so its octet is 0x05 after the type letter. That bit-per-index mapping is the one
    // BooleanSet.IndexesOutsideTheOctetAreIgnored pins with 0x80 for index 7.
    const Case cases[] = {
        {[] { return std::make_unique<AMQP::BooleanSet>(true, false, true); }, "74 05"},
        {[] { return std::make_unique<AMQP::Int8Field>(-2); }, "62 FE"},
        {[] { return std::make_unique<AMQP::Uint8Field>(200); }, "42 C8"},
        {[] { return std::make_unique<AMQP::Int16Field>(-2); }, "55 FF FE"},
        {[] { return std::make_unique<AMQP::Uint16Field>(0x1234); }, "75 12 34"},
        {[] { return std::make_unique<AMQP::Int32Field>(-7); }, "49 FF FF FF F9"},
        {[] { return std::make_unique<AMQP::Uint32Field>(1); }, "69 00 00 00 01"},
        {[] { return std::make_unique<AMQP::Int64Field>(-1); }, "4C FF FF FF FF FF FF FF FF"},
        {[] { return std::make_unique<AMQP::Uint64Field>(2); }, "6C 00 00 00 00 00 00 00 02"},
        {[] { return std::make_unique<AMQP::TimestampField>(1700000000); }, "54 00 00 00 00 65 53 F1 00"},
        {[] { return std::make_unique<AMQP::FloatField>(1.5f); }, "66 3F C0 00 00"},
        {[] { return std::make_unique<AMQP::DoubleField>(-2.0); }, "64 C0 00 00 00 00 00 00 00"},
        {[] { return std::make_unique<AMQP::DecimalField>(2, 12345); }, "44 02 00 00 30 39"},
        {[] { return std::make_unique<AMQP::ShortStringField>("hello"); }, "73 05 68 65 6C 6C 6F"},
        {[] { return std::make_unique<AMQP::LongStringField>(""); }, "53 00 00 00 00"},
        {[] { return std::make_unique<AMQP::VoidField>(); }, "56"},
        {[] { return std::make_unique<AMQP::Array>(); }, "41 00 00 00 00"},
        {[] { return std::make_unique<AMQP::Table>(); }, "46 00 00 00 00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.wire);
        auto field = c.make();
        EXPECT_EQ(hex(Wire::encodeTyped(*field)), c.wire);
        // size() counts the value without its type letter, hence the +1 against the typed wire
        // length: for "62 FE", size() is 1.
        EXPECT_EQ(field->size() + 1, bytes(c.wire).size());
        size_t consumed = 0;
        auto back = decodeAll(c.wire, &consumed);
        ASSERT_TRUE(back);
        // Decode must take exactly the typed form and no more, so a field followed by others
        // leaves the next one unread.
        EXPECT_EQ(consumed, bytes(c.wire).size());
        EXPECT_EQ(back->typeID(), field->typeID());
        // Re-encoding the decoded copy checks the value as well as the kind, since typeID alone
        // would match any Int8 value.
        EXPECT_EQ(hex(Wire::encodeTyped(*back)), c.wire);
    }
}

TEST(FieldDecode, UnknownLetterGivesNothingAndConsumesOnlyTheLetter)
{
    size_t consumed = 0;
    // 0x7A is no known letter. Decode returns an empty pointer instead of throwing, after reading
    // only that letter, and leaves the two value bytes unread.
    EXPECT_FALSE(decodeAll("7A 01 02", &consumed));
    EXPECT_EQ(consumed, 1u);
}

TEST(FieldDecode, ByteArrayIsReadAsLongString)
{
    size_t consumed = 0;
    // Letter 'x', a 4-byte length of 2, then 2 data bytes: 1 + 4 + 2 = 7 consumed. The result
    // answers as a string holding the raw bytes.
    auto field = decodeAll("78 00 00 00 02 01 02", &consumed);
    ASSERT_TRUE(field);
    EXPECT_EQ(consumed, 7u);
    EXPECT_TRUE(field->isString());
    EXPECT_EQ(static_cast<const std::string &>(*field), bytes("01 02"));
}

TEST(FieldDecode, CutOffValueFailsAndConsumesNothing)
{
    // Each wire announces more than it carries, for example a short string of length 5 with only 2
    // text bytes. Decode must throw ProtocolException and leave the position at 0.
    for (const char *wire : {"73 05 68 65", "53 00 00", "44 02 00 00", "49 FF", "78 00 00 00 03 01"}) {
        SCOPED_TRACE(wire);
        Wire::Bytes input(bytes(wire));
        AMQP::InBuffer in(input.buffer);
        EXPECT_THROW(AMQP::Field::decode(in), AMQP::ProtocolException);
        EXPECT_EQ(in.position(), 0u);
    }
}

TEST(FieldConversion, NumbersConvertLikePlainNumericConversions)
{
    // Conversions follow the C++ rules: 200 as signed char wraps to -56, -1 as unsigned int
    // becomes 4294967295, and -2.7 truncates toward zero to -2. A long string, even "42", and a
    // boolean set convert to 0 instead of being parsed or read as bits.
    EXPECT_EQ(static_cast<signed char>(AMQP::Uint8Field(200)), -56);
    EXPECT_EQ(static_cast<unsigned int>(AMQP::Int16Field(-1)), 4294967295u);
    EXPECT_EQ(static_cast<int>(AMQP::DoubleField(-2.7)), -2);
    EXPECT_EQ(static_cast<long>(AMQP::LongStringField("42")), 0);
    EXPECT_EQ(static_cast<int>(AMQP::BooleanSet(true)), 0);

    // Two decimal places on 12345 give 12345 / 10^2 = 123.45 in floating conversions. Yet the
    // decimal converts to 0 as an int and does not report itself as an integer.
    AMQP::DecimalField decimal(2, 12345);
    EXPECT_DOUBLE_EQ(static_cast<double>(decimal), 123.45);
    EXPECT_FLOAT_EQ(static_cast<float>(decimal), 123.45f);
    EXPECT_EQ(static_cast<int>(decimal), 0);
    EXPECT_TRUE(decimal.isDecimal());
    EXPECT_FALSE(decimal.isInteger());
}

TEST(FieldConversion, KindsAnswerDefaultsForWhatTheyAreNot)
{
    AMQP::Int32Field number(5);
    EXPECT_TRUE(number.isInteger());
    EXPECT_FALSE(AMQP::FloatField(1).isInteger());
    // Asking a kind for a form it lacks returns an empty default. A number gives an empty string,
    // a short string gives a null C string, and casting a number to Table or Array gives an empty
    // one, all without throwing.
    EXPECT_EQ(static_cast<const std::string &>(number), "");
    EXPECT_EQ(static_cast<const char *>(AMQP::ShortStringField("x")), nullptr);
    EXPECT_EQ(static_cast<const AMQP::Table &>(number).keys().size(), 0u);
    EXPECT_EQ(static_cast<const AMQP::Array &>(number).count(), 0u);
    EXPECT_TRUE(AMQP::VoidField().isVoid());
    EXPECT_FALSE(AMQP::VoidField().isString());
}

TEST(BooleanSet, IndexesOutsideTheOctetAreIgnored)
{
    // The single octet 0x80 sets only index 7. Index 8 lies past the octet and reads false, and
    // setting index 9 leaves the encoding unchanged.
    Wire::Bytes input(bytes("80"));
    AMQP::InBuffer in(input.buffer);
    AMQP::BooleanSet set(in);
    EXPECT_TRUE(set.get(7));
    EXPECT_FALSE(set.get(0));
    EXPECT_FALSE(set.get(8));
    set.set(9, true);
    EXPECT_EQ(hex(Wire::encode(set)), "80");
}

TEST(FieldText, TextFormsOfEachKind)
{
    struct Case
    {
        std::function<std::unique_ptr<AMQP::Field>()> make;
        std::string text;
    };
    // Uint8 65 prints as the character 'A', not as a number. The boolean set lists all eight bits,
    // the unset ones included.
    const Case cases[] = {
        {[] { return std::make_unique<AMQP::Int32Field>(-7); }, "numeric(-7)"},
        {[] { return std::make_unique<AMQP::Uint8Field>(65); }, "numeric(A)"},
        {[] { return std::make_unique<AMQP::ShortStringField>("ab"); }, "string(ab)"},
        {[] { return std::make_unique<AMQP::VoidField>(); }, "void()"},
        {[] { return std::make_unique<AMQP::BooleanSet>(true, false, true); }, "booleanset(1,0,1,0,0,0,0,0)"},
        {[] { return std::make_unique<AMQP::DecimalField>(2, 12345); }, "decimal(123.45)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Wire::text(*c.make()), c.text);
    }
}

TEST(FieldClone, CloneIsAnIndependentEqualValue)
{
    // The inner table sits inside outer, so an equal encoding of the clone shows the nesting was
    // copied. Adding "extra" to the clone must leave outer untouched, so the clone shares none of
    // outer's entries.
    AMQP::Table inner;
    inner.set("n", AMQP::Int32Field(1));
    AMQP::Table outer;
    outer.set("inner", inner);
    auto copy = outer.clone();
    EXPECT_EQ(Wire::encode(*copy), Wire::encode(outer));
    static_cast<AMQP::Table &>(*copy).set("extra", AMQP::VoidField());
    EXPECT_FALSE(outer.contains("extra"));
}

TEST(ShortString, LongerThan255BytesIsRefused)
{
    // 255 is the most one length octet can hold. 256 throws with this exact message, while a long
    // string of the same length is accepted.
    EXPECT_NO_THROW(AMQP::ShortStringField(std::string(255, 'a')));
    try {
        AMQP::ShortStringField field(std::string(256, 'a'));
        FAIL() << "a 256-byte short string was accepted";
    } catch (const AMQP::Exception &error) {
        EXPECT_STREQ(error.what(), "short string longer than 255 bytes");
    }
    EXPECT_NO_THROW(AMQP::LongStringField(std::string(256, 'a')));
}
