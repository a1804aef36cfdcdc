#include "mail/dkim/header_index.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "mail/dkim/canonicalized_header.h"
#include "mail/dkim/header_fields.h"
#include "mail/header/header.h"

using namespace Zorvane::Mime;

namespace {

const std::string block = "Received: 1\r\nFrom: a@example.com\r\nreceived: 2\r\nTo: b@example.com\r\nX-A: 1\r\n"
                          "RECEIVED: 3\r\nx-a: 2\r\nSubject: hi\r\n\r\n";

// the names asked, present in any case or absent
const char *const asked[] = {"received", "From", "RECEIVED", "x-a", "to", "subject", "missing", "from", ""};

/** the places of the lines of the name, bottom-up, found by a walk of every line */
std::vector<uint32_t> walkedFor(const Header &header, std::string_view name)
{
    std::vector<uint32_t> places;
    for (size_t place = header.size(); place-- > 0;) {
        const std::string_view key = header.line(place).key().view();
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return tolower(a) == tolower(b); }))
            places.push_back(uint32_t(place));
    }
    return places;
}

std::vector<uint32_t> positions(const HeaderIndex &index, std::string_view name)
{
    const HeaderIndex::Places places = index.positions(name);
    return {places.begin(), places.end()};
}

/** every name asked for found in the index as a walk of every line finds it */
void expectEveryAsked(const HeaderIndex &index, const Header &header)
{
    for (const char *name : asked) {
        SCOPED_TRACE(name);
        EXPECT_EQ(positions(index, name), walkedFor(header, name));
    }
}

/** distinct names the header does not hold, enough that the index gives up walking */
std::vector<std::string> absentNames()
{
    std::vector<std::string> names;
    for (size_t i = 0; i <= HeaderIndex::walks + HeaderIndex::walkedNames; ++i)
        names.push_back("absent-" + std::to_string(i));
    return names;
}

}

TEST(HeaderIndex, APlaceOfEveryLineOfTheNameBottomUpWhetherWalkedOrSorted)
{
    const Header header(block.data(), block.size());
    // the same answers looked up one walk at a time, and once every line is indexed
    const HeaderIndex walked(header), sorted(header);
    for (const std::string &name : absentNames()) sorted.positions(name);
    expectEveryAsked(walked, header);
    expectEveryAsked(sorted, header);
    EXPECT_EQ(positions(walked, "received"), (std::vector<uint32_t>{5, 2, 0}));
}

TEST(HeaderIndex, AListIsLookedUpInOneWalkAndMoreNamesThanAWalkTakesIndexEveryLine)
{
    const Header header(block.data(), block.size());
    std::string names = "from:to:received:from:x-a:missing";
    const HeaderIndex index(header);
    index.prepare(DkimHeaderFields(names.data(), names.size()));
    // each name of the list its own id; a name asked again keeps it
    EXPECT_EQ(index.names(), 5u);
    expectEveryAsked(index, header);
    for (std::string name : absentNames()) names += ":" + name;
    const HeaderIndex whole(header);
    whole.prepare(DkimHeaderFields(names.data(), names.size()));
    // every name of the header: the five held and none of the absent ones
    EXPECT_EQ(whole.names(), 5u);
    expectEveryAsked(whole, header);
}

TEST(ShrinkingHeader, EachLineIsTakenOnceWhenTheIndexIndexesEveryLineMidway)
{
    // below the others, more names than the counts of a walked index hold
    std::string text = block.substr(0, block.size() - 2);
    constexpr size_t more = HeaderIndex::walkedNames + 10;
    for (size_t i = 0; i < more; ++i) text += "n" + std::to_string(i) + ": v\r\n";
    text += "n0: w\r\n\r\n";
    const Header header(text.data(), text.size());
    const HeaderIndex index(header);
    ShrinkingHeader taken(header, index);
    EXPECT_EQ(taken.takePlace("received"), 5u);
    EXPECT_EQ(taken.takePlace("x-a"), 6u);
    EXPECT_EQ(taken.takePlace("n0"), 8u + more);
    // another check asks for names enough that every line is indexed
    for (const std::string &name : absentNames()) index.positions(name);
    EXPECT_EQ(taken.takePlace("Received"), 2u);
    EXPECT_EQ(taken.takePlace("from"), 1u);
    for (size_t i = more; i-- > 1;) ASSERT_EQ(taken.takePlace("n" + std::to_string(i)), 8u + i);
    EXPECT_EQ(taken.takePlace("x-a"), 4u);
    EXPECT_EQ(taken.takePlace("received"), 0u);
    EXPECT_EQ(taken.takePlace("n0"), 8u);
    EXPECT_EQ(taken.takePlace("received"), std::string::npos);
    EXPECT_EQ(taken.takePlace("from"), std::string::npos);
    EXPECT_EQ(taken.takePlace("n0"), std::string::npos);
    EXPECT_EQ(taken.takePlace("subject"), 7u);
    EXPECT_EQ(taken.count("n0"), 2u);
}

namespace {

/** the places a list selects, bottom-up for each name, as a walk of every line per name finds them */
std::vector<size_t> selectedByWalks(const Header &header, const std::vector<std::string> &list)
{
    std::vector<size_t> selected;
    std::vector<std::pair<std::string, size_t>> taken;
    for (const std::string &name : list) {
        std::string lowered(name);
        for (char &c : lowered) c = char(tolower(static_cast<unsigned char>(c)));
        auto counted =
            std::find_if(taken.begin(), taken.end(), [&](const auto &item) { return item.first == lowered; });
        if (counted == taken.end()) counted = taken.insert(taken.end(), {lowered, 0});
        const std::vector<uint32_t> places = walkedFor(header, name);
        selected.push_back(counted->second < places.size() ? places[counted->second++] : std::string::npos);
    }
    return selected;
}

/**
 *  The same taken through an index, walked for or with every line indexed:
 *  a name at a time (block 0), or the names a block at a time, each block
 *  looked up side by side
 */
std::vector<size_t> selectedByIndex(const Header &header, const std::vector<std::string> &list, bool everyLine,
                                    size_t block = 0)
{
    const HeaderIndex index(header);
    if (everyLine)
        for (const std::string &name : absentNames()) index.positions(name);
    ShrinkingHeader taken(header, index);
    std::vector<size_t> selected(list.size());
    for (size_t from = 0; from < list.size(); from += std::max<size_t>(block, 1)) {
        if (block == 0) {
            selected[from] = taken.takePlace(list[from]);
            continue;
        }
        const size_t size = std::min(block, list.size() - from);
        const std::vector<std::string_view> names(list.begin() + std::ptrdiff_t(from),
                                                  list.begin() + std::ptrdiff_t(from + size));
        taken.takePlaces(names, std::span(selected.data() + from, size));
    }
    return selected;
}

// a name at a time, and blocks of one name, of a few (which split the runs
// of a name repeated) and of as many as are looked up side by side
constexpr size_t blocks[] = {0, 1, 3, HeaderIndex::fetched};

// names of more than eight bytes, whose hash takes them eight at a time, and names that one of them begins
const std::string longNames = "X-Long-Name-Of-Many-Bytes: 1\r\nx-long-name-of-many-bytes: 2\r\nX-Long-Name: 3\r\n"
                              "X-Long-Name-Of-Many-Bytes-And-More: 4\r\nx-long-name-of-many-byteS: 5\r\n";

}

TEST(ShrinkingHeader, AListSelectsTheLinesAWalkPerNameSelects)
{
    struct Case
    {
        const char *what;
        std::string header;
        std::vector<std::string> list;
    };
    const std::vector<Case> cases = {
        {"repeated names bottom-up", block, {"received", "Received", "RECEIVED", "received"}},
        {"runs of a name across blocks",
         block,
         {"x-a", "x-a", "X-A", "received", "received", "from", "received", "x-a", "to", "to", "to", "received"}},
        {"more often than held", block, {"x-a", "X-A", "x-a", "from", "from", "to", "To"}},
        {"absent names between", block, {"missing", "received", "missing", "", "subject", "subjec", "subjects"}},
        {"case of every kind", block, {"fRoM", "rEcEiVeD", "X-a", "SUBJECT", "received"}},
        {"long names and their beginnings",
         longNames + block,
         {"x-long-name-of-many-bytes", "X-LONG-NAME", "x-long-name-of-many-bytes", "x-long-name-of-many-bytes",
          "x-long-name-of-many-bytes-and-more", "x-long-name-of-many", "x-long-name-of-many-bytes-and-mor"}},
        {"names of bytes past ASCII",
         "\xC3\xA9t\xC3\xA9: 1\r\n" + block,
         {"\xC3\xA9T\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Header header(c.header.data(), c.header.size());
        const std::vector<size_t> expected = selectedByWalks(header, c.list);
        for (const size_t block : blocks) {
            SCOPED_TRACE(block);
            EXPECT_EQ(selectedByIndex(header, c.list, false, block), expected);
            EXPECT_EQ(selectedByIndex(header, c.list, true, block), expected);
        }
    }
}

TEST(ShrinkingHeader, AListOverAHeaderOfManyNamesSelectsTheLinesAWalkPerNameSelects)
{
    // names of several lines each, in any case, among many of one line: buckets of one name, of several and of repeats
    std::string text;
    std::vector<std::string> list;
    constexpr size_t lines = 1500;
    for (size_t i = 0; i < lines; ++i) {
        const std::string name = i % 3 == 0 ? "r" + std::to_string(i % 17) : "n" + std::to_string(i);
        text += (i % 2 ? name : "N" + name.substr(1)) + ": v\r\n";
        // each name of several lines listed more often than held, and a name absent in every seventh place
        list.push_back(i % 7 == 0 ? "absent" + std::to_string(i) : (i % 5 == 0 ? "R" + std::to_string(i % 17) : name));
    }
    text += "\r\n";
    const Header header(text.data(), text.size());
    const std::vector<size_t> expected = selectedByWalks(header, list);
    for (const size_t block : blocks) {
        SCOPED_TRACE(block);
        EXPECT_EQ(selectedByIndex(header, list, true, block), expected);
    }
}

TEST(HeaderIndex, EveryLineIndexedCostsTwoHashesALineAndOneAName)
{
    // each line's name was hashed four times as every line was indexed: to
    // count its bucket, to place it there, to sort the bucket, to enter its group
    constexpr size_t count = 20000;
    std::string text, names;
    for (size_t i = 0; i < count; ++i) {
        text += "n" + std::to_string(i) + ": v\r\n";
        names += (i ? ":n" : "n") + std::to_string(i);
    }
    text += "\r\n";
    const Header header(text.data(), text.size());
    const DkimHeaderFields list(names.data(), names.size());
    const uint64_t before = HeaderIndex::hashes();
    const HeaderIndex index(header);
    // the names hashed until there are more than a walk takes, then every line indexed
    index.prepare(list);
    for (size_t i = 0; i < list.size(); ++i) ASSERT_EQ(index.positions(list[i]).size(), 1u);
    EXPECT_LE(HeaderIndex::hashes() - before, 3 * count + HeaderIndex::walkedNames + 1);
}
