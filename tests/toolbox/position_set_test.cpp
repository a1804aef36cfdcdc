#include "toolbox/position_set.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "toolbox/keyed_hash.h"

using Zorvane::Toolbox::PositionSet;

namespace {

// positions in a table of names, as a reader keeps them
struct Table
{
    std::vector<std::string> names;
};

struct NameHash
{
    const Table *table;
    size_t operator()(size_t position) const { return Zorvane::Toolbox::KeyedHash()(table->names[position]); }
};

// every name in one slot's run: the probing alone must keep them apart
struct OneBucket
{
    size_t operator()(size_t) const { return 7; }
};

struct NameEqual
{
    const Table *table;
    bool operator()(size_t a, size_t b) const { return table->names[a] == table->names[b]; }
};

// adds each name of the table in turn; the position each insert answers
template <class Hash> std::vector<size_t> inserted(const Table &table, Hash hash)
{
    PositionSet<Hash, NameEqual> set(hash, NameEqual{&table});
    std::vector<size_t> answers;
    for (size_t position = 0; position < table.names.size(); ++position) answers.push_back(set.insert(position));
    return answers;
}

}

TEST(PositionSet, ANameGivenAgainAnswersItsFirstPositionThroughEveryGrowth)
{
    Table table;
    constexpr size_t distinct = 5000;
    for (size_t i = 0; i < distinct; ++i) table.names.push_back("n" + std::to_string(i));
    // each name again, in reverse, and the empty name twice
    for (size_t i = distinct; i-- > 0;) table.names.push_back("n" + std::to_string(i));
    table.names.push_back("");
    table.names.push_back("");
    std::vector<size_t> expected;
    for (size_t i = 0; i < distinct; ++i) expected.push_back(i);
    for (size_t i = distinct; i-- > 0;) expected.push_back(i);
    expected.push_back(2 * distinct);
    expected.push_back(2 * distinct);

    EXPECT_EQ(inserted(table, NameHash{&table}), expected);
}

TEST(PositionSet, NamesThatAllHashAlikeAreToldApartByComparison)
{
    Table table;
    constexpr size_t distinct = 300;
    std::vector<size_t> expected;
    for (size_t round = 0; round < 2; ++round)
        for (size_t i = 0; i < distinct; ++i) {
            table.names.push_back("n" + std::to_string(i));
            expected.push_back(i);
        }
    EXPECT_EQ(inserted(table, OneBucket{}), expected);
}

TEST(PositionSet, SizeCountsDistinctPositions)
{
    Table table{{"a", "b", "a", "c", "b", "a"}};
    PositionSet<NameHash, NameEqual> set(NameHash{&table}, NameEqual{&table});
    for (size_t position = 0; position < table.names.size(); ++position) set.insert(position);
    EXPECT_EQ(set.size(), 3u);
}
