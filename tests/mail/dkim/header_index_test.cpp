#include "mail/dkim/header_index.h"

#include <algorithm>
#include <cstdint>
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
