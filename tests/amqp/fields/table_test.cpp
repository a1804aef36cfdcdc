/*
 * Tests Table and Array: their byte forms, entry order by byte-wise name comparison, and the field
 * kind a FieldProxy assignment chooses for each C++ type. The tests also cover reads of missing
 * entries, text forms, and decoding with duplicate names, unknown letters, overrunning lengths and
 * nesting beyond InBuffer::maxNesting. RandomFields builds seeded random trees over the type
 * letters, so the round-trip and truncation checks cover many shapes and repeat identically on
 * each run. decodeTable reads a table without its type letter from raw bytes and reports how many
 * bytes it used.
 */
#include "amqp/fields/table.h"

#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "../wire.h"
#include "amqp/channel/exception.h"
#include "amqp/fields/array.h"
#include "amqp/fields/boolean_set.h"
#include "amqp/fields/decimal_field.h"
#include "amqp/fields/in_buffer.h"
#include "amqp/fields/numeric_field.h"
#include "amqp/fields/string_field.h"
#include "amqp/fields/void_field.h"

using Wire::bytes;
using Wire::hex;

namespace {

// Reads the untyped form that Wire::encode of a table produces. When consumed is given, it
// receives the position afterwards.
AMQP::Table decodeTable(const std::string &wire, size_t *consumed = nullptr)
{
    Wire::Bytes input(wire);
    AMQP::InBuffer in(input.buffer);
    AMQP::Table table(in);
    if (consumed) *consumed = in.position();
    return table;
}

}

TEST(TableEncoding, ByteExamples)
{
    AMQP::Table single;
    single["a"] = "b";
    // Length 8 covers one entry: length octet, name "a", letter S, a 4-byte length of 1 and "b".
    // The 12 from size() adds the table's own 4-byte length.
    EXPECT_EQ(hex(Wire::encode(single)), "00 00 00 08 01 61 53 00 00 00 01 62");
    EXPECT_EQ(single.size(), 12u);

    EXPECT_EQ(hex(Wire::encode(AMQP::Table())), "00 00 00 00");
    EXPECT_EQ(hex(Wire::encode(AMQP::Array())), "00 00 00 00");

    AMQP::Array array;
    array.push_back(AMQP::Uint8Field(1));
    array.push_back(AMQP::VoidField());
    // Array values carry no names: B 01 and V make 3 bytes.
    EXPECT_EQ(hex(Wire::encode(array)), "00 00 00 03 42 01 56");
}

TEST(TableEncoding, EntriesFollowByteWiseNameOrder)
{
    AMQP::Table table;
    table.set("b", AMQP::VoidField()).set("a", AMQP::VoidField()).set("B", AMQP::VoidField());
    // 'B' (0x42) sorts before 'a' (0x61): names compare by byte value, whatever the insertion
    // order.
    EXPECT_EQ(table.keys(), (std::vector<std::string>{"B", "a", "b"}));
    EXPECT_EQ(hex(Wire::encode(table)), "00 00 00 09 01 42 56 01 61 56 01 62 56");
}

TEST(TableProxy, AssignmentsStoreBooleansAndLongStrings)
{
    AMQP::Table table;
    table["flag"] = true;
    // A C++ bool becomes a boolean set whose one octet is 01 or 00.
    EXPECT_EQ(hex(Wire::encodeTyped(table.get("flag"))), "74 01");
    table["flag"] = false;
    EXPECT_EQ(hex(Wire::encodeTyped(table.get("flag"))), "74 00");
    table["x-queue-type"] = std::string("quorum");
    // A std::string is stored as a long string 'S', not a short one.
    EXPECT_EQ(table.get("x-queue-type").typeID(), 'S');
    AMQP::Table nested;
    nested["k"] = "v";
    table["nested"] = nested;
    EXPECT_TRUE(table.get("nested").isTable());
}

TEST(TableProxy, NumbersKeepTheirWidthAndSignednessExceptSixteenBits)
{
    struct Case
    {
        const char *name;
        std::function<void(AMQP::FieldProxy<AMQP::Table, std::string>)> assign;
        const char *typed;
    };
    // 4000000000 fits in 32 unsigned bits, so it goes as 'i'. uint16_t 65535 widens to the signed
    // 32-bit 00 00 FF FF, which stays positive.
    const Case cases[] = {
        {"int 1 (x-max-length)", [](auto proxy) { proxy = 1; }, "49 00 00 00 01"},
        {"int -2", [](auto proxy) { proxy = -2; }, "49 FF FF FF FE"},
        {"unsigned", [](auto proxy) { proxy = 4000000000u; }, "69 EE 6B 28 00"},
        {"int64_t", [](auto proxy) { proxy = int64_t{-1}; }, "4C FF FF FF FF FF FF FF FF"},
        {"long", [](auto proxy) { proxy = 5L; }, "4C 00 00 00 00 00 00 00 05"},
        {"long long", [](auto proxy) { proxy = 6LL; }, "4C 00 00 00 00 00 00 00 06"},
        {"uint64_t", [](auto proxy) { proxy = uint64_t{1} << 63; }, "6C 80 00 00 00 00 00 00 00"},
        {"unsigned long long", [](auto proxy) { proxy = 7ULL; }, "6C 00 00 00 00 00 00 00 07"},
        // 16-bit numbers go as signed 32-bit ones, which RabbitMQ takes
        {"int16_t", [](auto proxy) { proxy = int16_t{-3}; }, "49 FF FF FF FD"},
        {"short 5 (x-priority)", [](auto proxy) { proxy = short(5); }, "49 00 00 00 05"},
        {"uint16_t", [](auto proxy) { proxy = uint16_t{65535}; }, "49 00 00 FF FF"},
        {"int8_t", [](auto proxy) { proxy = int8_t{-4}; }, "62 FC"},
        {"uint8_t", [](auto proxy) { proxy = uint8_t{200}; }, "42 C8"},
        {"double", [](auto proxy) { proxy = 1.5; }, "64 3F F8 00 00 00 00 00 00"},
        {"float", [](auto proxy) { proxy = 1.5f; }, "66 3F C0 00 00"},
        // the four forms that were there before numbers stay as they are
        {"true", [](auto proxy) { proxy = true; }, "74 01"},
        {"C string", [](auto proxy) { proxy = "q"; }, "53 00 00 00 01 71"},
        {"string", [](auto proxy) { proxy = std::string("q"); }, "53 00 00 00 01 71"},
        {"table", [](auto proxy) { proxy = AMQP::Table(); }, "46 00 00 00 00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AMQP::Table table;
        // A string is stored first so that each assignment must replace an existing entry, not
        // insert one.
        table["x"] = "replaced";
        // table["x"] yields a FieldProxy by value, and assigning through it writes into table.
        c.assign(table["x"]);
        EXPECT_EQ(hex(Wire::encodeTyped(table.get("x"))), c.typed);
        // decodes back to the same letter and value
        EXPECT_EQ(hex(Wire::encode(decodeTable(Wire::encode(table)))), hex(Wire::encode(table)));
    }
}

TEST(TableAccess, MissingNameReadsAsEmptyShortString)
{
    AMQP::Table table;
    // A missing name yields a reference to an empty short string instead of throwing. It converts
    // to 0 and does not add the name; Array::get past the end behaves alike.
    const AMQP::Field &missing = table.get("none");
    EXPECT_TRUE(missing.isString());
    EXPECT_EQ(missing.typeID(), 's');
    EXPECT_EQ(static_cast<int>(missing), 0);
    EXPECT_FALSE(table.contains("none"));
    EXPECT_TRUE(table.keys().empty());

    AMQP::Array array;
    array.push_back(AMQP::Int8Field(1));
    EXPECT_TRUE(array.get(5).isString());
}

TEST(TableText, EntriesInNameOrder)
{
    AMQP::Table table;
    table["n"] = AMQP::Table();
    // Setting "n" again replaces the table with a number. The text lists entries by name, so "a"
    // comes first though it was set last.
    table.set("n", AMQP::Int32Field(1));
    table["a"] = "x";
    EXPECT_EQ(Wire::text(table), "table(a:string(x),n:numeric(1))");
    AMQP::Array array;
    array.push_back(AMQP::VoidField());
    array.push_back(AMQP::ShortStringField("s"));
    EXPECT_EQ(Wire::text(array), "array(void(),string(s))");
}

TEST(TableDecode, DuplicateNameKeepsTheLaterValue)
{
    // Two entries named "x" hold B 01 and B 02. The later one replaces the first, leaving one key
    // with value 2.
    AMQP::Table table = decodeTable(bytes("00 00 00 08  01 78 42 01  01 78 42 02"));
    EXPECT_EQ(table.keys().size(), 1u);
    EXPECT_EQ(static_cast<int>(table.get("x")), 2);
}

TEST(TableDecode, NestedTableReadsExactlyItsOwnLength)
{
    AMQP::Table inner;
    inner["k"] = "v";
    AMQP::Table outer;
    outer["t"] = inner;
    outer.set("z", AMQP::Uint8Field(9));
    std::string wire = Wire::encode(outer);
    // 0x13 = 19 body bytes. Entry "t" takes 2 + 1 + (4 + 8) = 15 and entry "z" takes 2 + 2 = 4.
    EXPECT_EQ(hex(wire), "00 00 00 13 01 74 46 00 00 00 08 01 6B 53 00 00 00 01 76 01 7A 42 09");
    size_t consumed = 0;
    // Trailing text must stay unread, so consumed equals the table's encoding alone.
    AMQP::Table back = decodeTable(wire + "trailing", &consumed);
    EXPECT_EQ(consumed, wire.size());
    EXPECT_EQ(Wire::encode(back), wire);
}

TEST(TableDecode, UnknownLetterEndsTheTableAtItsDeclaredEnd)
{
    // "a" = B 1, then "b" with the unknown letter 'z' and 3 bytes of value,
    // then the byte after the table
    size_t consumed = 0;
    // Length 10 covers 01 61 42 01 (4 bytes) and 01 62 7A 01 02 03 (6 bytes). At 'z' reading stops
    // and the position jumps to the declared end, 4 + 10 = 14, keeping only "a" and leaving FF
    // unread.
    AMQP::Table table = decodeTable(bytes("00 00 00 0A  01 61 42 01  01 62 7A 01 02 03  FF"), &consumed);
    EXPECT_EQ(consumed, 14u);
    EXPECT_EQ(table.keys(), std::vector<std::string>{"a"});

    Wire::Bytes input(bytes("00 00 00 06  7A 01 02  42 05 06  FF"));
    AMQP::InBuffer in(input.buffer);
    // An array behaves alike. Its 6 bytes end at 10, and the unknown letter drops even the
    // readable B 05 after it, so count is 0.
    AMQP::Array array(in);
    EXPECT_EQ(array.count(), 0u);
    EXPECT_EQ(in.position(), 10u);
}

TEST(TableDecode, EntryPastDeclaredLengthIsRefused)
{
    struct Case
    {
        const char *name;
        const char *wire;
    };
    // Each case must throw "frame out of range" and leave position 0. Some overrun inside an
    // entry; in another the declared 0x40 = 64 bytes exceed the 3 that follow.
    const Case cases[] = {
        // the declared 5 octets end inside the value of "a"
        {"table entry runs past its table", "00 00 00 05  01 61 49 00 00 00 01"},
        {"array value runs past its array", "00 00 00 03  49 00 00 00 01"},
        {"declared length runs past the bytes", "00 00 00 40  01 61 56"},
        {"nested table runs past its parent", "00 00 00 08  01 74 46 00 00 00 05 01 61 56 00 00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Wire::Bytes input(bytes(c.wire));
        AMQP::InBuffer in(input.buffer);
        try {
            AMQP::Table table(in);
            FAIL() << "decoded";
        } catch (const AMQP::ProtocolException &error) {
            EXPECT_STREQ(error.what(), "frame out of range");
        }
        EXPECT_EQ(in.position(), 0u);
    }
}

TEST(TableDecode, NestingDepthIsBounded)
{
    // build maxNesting + 1 arrays, each inside the previous one
    std::string nested = Wire::bytes("41 00 00 00 00");
    // Starts from an empty array and wraps it maxNesting times, giving maxNesting + 1 levels. Each
    // wrapper is 'A' plus the big-endian length of what it holds.
    for (unsigned depth = 0; depth < AMQP::InBuffer::maxNesting; ++depth) {
        std::string length = Wire::bytes("00 00 00 00");
        uint32_t size = static_cast<uint32_t>(nested.size());
        for (int i = 3; i >= 0; --i, size >>= 8) length[i] = static_cast<char>(size & 0xFF);
        nested = "A" + length + nested;
    }
    Wire::Bytes input(nested);
    AMQP::InBuffer in(input.buffer);
    try {
        AMQP::Field::decode(in);
        FAIL() << "decoded";
    } catch (const AMQP::ProtocolException &error) {
        EXPECT_STREQ(error.what(), "field nesting too deep");
    }
    EXPECT_EQ(in.position(), 0u);
    // one level less is fine
    Wire::Bytes shallower(nested.substr(5));
    AMQP::InBuffer in2(shallower.buffer);
    EXPECT_TRUE(AMQP::Field::decode(in2));
}

TEST(TableSet, NameLongerThan255BytesIsRefused)
{
    AMQP::Table table;
    EXPECT_THROW(table.set(std::string(256, 'n'), AMQP::VoidField()), AMQP::Exception);
    EXPECT_FALSE(table.contains(std::string(256, 'n')));
    EXPECT_NO_THROW(table.set(std::string(255, 'n'), AMQP::VoidField()));
}

namespace {

// Random values over every type letter, nesting tables and arrays.
class RandomFields
{
public:
    explicit RandomFields(unsigned seed) : _random(seed) {}

    std::unique_ptr<AMQP::Field> field(int depth)
    {
        static const char letters[] = "tbBUuIiLlfdDsSATFV";
        // At depth above 0 the pick draws over all 18 letters; otherwise it draws from the first
        // 16 only.
        char letter = letters[pick(depth > 0 ? 18 : 16)];
        switch (letter) {
        case 't': return std::make_unique<AMQP::BooleanSet>(coin(), coin(), coin(), coin(), coin());
        case 'b': return std::make_unique<AMQP::Int8Field>(static_cast<int8_t>(bits()));
        case 'B': return std::make_unique<AMQP::Uint8Field>(static_cast<uint8_t>(bits()));
        case 'U': return std::make_unique<AMQP::Int16Field>(static_cast<int16_t>(bits()));
        case 'u': return std::make_unique<AMQP::Uint16Field>(static_cast<uint16_t>(bits()));
        case 'I': return std::make_unique<AMQP::Int32Field>(static_cast<int32_t>(bits()));
        case 'i': return std::make_unique<AMQP::Uint32Field>(static_cast<uint32_t>(bits()));
        case 'L': return std::make_unique<AMQP::Int64Field>(static_cast<int64_t>(bits()));
        case 'l': return std::make_unique<AMQP::Uint64Field>(bits());
        case 'f': return std::make_unique<AMQP::FloatField>(static_cast<float>(bits() % 100000) / 7);
        case 'd': return std::make_unique<AMQP::DoubleField>(static_cast<double>(bits()) / 3);
        case 'D':
            return std::make_unique<AMQP::DecimalField>(static_cast<uint8_t>(pick(10)), static_cast<uint32_t>(bits()));
        case 's': return std::make_unique<AMQP::ShortStringField>(text(pick(40)));
        case 'S': return std::make_unique<AMQP::LongStringField>(text(pick(300)));
        case 'T': return std::make_unique<AMQP::TimestampField>(bits());
        case 'V': return std::make_unique<AMQP::VoidField>();
        case 'A': return std::make_unique<AMQP::Array>(array(depth - 1));
        default: return std::make_unique<AMQP::Table>(table(depth - 1));
        }
    }

    AMQP::Table table(int depth)
    {
        AMQP::Table table;
        // Names are 1 to 20 random bytes. A repeated name replaces the earlier entry, so a table
        // may end with fewer entries than drawn.
        for (size_t i = pick(6); i > 0; --i) table.set(text(1 + pick(20)), *field(depth));
        return table;
    }

    AMQP::Array array(int depth)
    {
        AMQP::Array array;
        for (size_t i = pick(6); i > 0; --i) array.push_back(*field(depth));
        return array;
    }

private:
    // Uniform over 0 to n - 1; n must be at least 1.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(_random); }
    bool coin() { return pick(2) == 1; }
    uint64_t bits() { return _random(); }
    std::string text(size_t size)
    {
        std::string out(size, '\0');
        // Bytes span all 256 values, zero included, so names and strings carry binary content.
        for (auto &c : out) c = static_cast<char>(pick(256));
        return out;
    }

    std::mt19937_64 _random;
};

}

TEST(TableRoundTrip, RandomNestedTablesAndArraysDecodeToEqualValues)
{
    RandomFields random(20261212);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        // Odd rounds start from a table and even rounds from an array, each built with depth 3.
        auto original = round % 2 ? std::unique_ptr<AMQP::Field>(std::make_unique<AMQP::Table>(random.table(3)))
                                  : std::unique_ptr<AMQP::Field>(std::make_unique<AMQP::Array>(random.array(3)));
        std::string wire = Wire::encodeTyped(*original);
        // The typed form is one letter plus size() bytes.
        ASSERT_EQ(wire.size(), original->size() + 1);

        Wire::Bytes input(wire);
        AMQP::InBuffer in(input.buffer);
        auto back = AMQP::Field::decode(in);
        ASSERT_TRUE(back);
        EXPECT_EQ(in.position(), wire.size());
        EXPECT_EQ(Wire::encodeTyped(*back), wire);
        // Equal text forms compare the decoded values themselves, not only their bytes.
        EXPECT_EQ(Wire::text(*back), Wire::text(*original));
    }
}

TEST(TableRoundTrip, EveryTruncationIsOutOfRangeAndConsumesNothing)
{
    RandomFields random(7);
    for (int round = 0; round < 20; ++round) {
        AMQP::Table table = random.table(3);
        // A final array named "last" sorts after most random names, so many cuts fall inside a
        // value nested in the table.
        table.set("last", AMQP::Array(random.array(2)));
        std::string wire = Wire::encodeTyped(table);
        // Every prefix shorter than the whole, from zero bytes up, must throw and leave the
        // position at 0.
        for (size_t length = 0; length < wire.size(); ++length) {
            SCOPED_TRACE(std::to_string(round) + " cut at " + std::to_string(length));
            Wire::Bytes input(wire.substr(0, length));
            AMQP::InBuffer in(input.buffer);
            try {
                AMQP::Field::decode(in);
                FAIL() << "decoded a truncated table";
            } catch (const AMQP::ProtocolException &error) {
                EXPECT_STREQ(error.what(), "frame out of range");
            }
            EXPECT_EQ(in.position(), 0u);
        }
    }
}
