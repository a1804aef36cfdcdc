// A parameter list may hold millions of parameters: one that does not read
// is stepped over at no exception, sections are put in order once rather
// than searched for one by one, and a list made whole takes a few blocks
// whatever it holds. Counted (exceptions, comparisons of names, heap
// blocks), never timed.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mime/fields/content_disposition.h"
#include "mime/fields/content_type.h"
#include "mime/fields/params.h"
#include "mime/fields/partial_params.h"
#include "support/fixtures/heap_blocks.h"
#include "support/fixtures/thrown_count.h"

using namespace Zorvane::Mime;

namespace {

// the size of each list: tens of thousands of items
constexpr size_t listSize = 200 * 1000;

std::string repeated(const std::string &unit)
{
    std::string text;
    while (text.size() < listSize) text += unit;
    return text;
}

}

TEST(ParamsCost, BrokenParametersAreSteppedOverWithoutAnException)
{
    const struct Case
    {
        const char *name;
        std::string unit;
        bool strict;
    } cases[] = {
        {"empty", ";", true},
        {"without a name", "; =1", true},
        {"without =", "; a", true},
        {"value with a special", "; a=@", true},
        {"value of a byte above ASCII", "; a=\xc3\xa9", true},
        {"value with a control byte", "; a=\x01", true},
        {"extended value without a charset", "; a*=x", true},
        {"extended value without a language", "; a*=x'y", true},
        {"extended value of a charset no converter knows", "; a*=x-no-such-charset''x", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = "b=1" + repeated(c.unit);
        Support::ThrownCount thrown;
        const Params params(text, c.strict);
        EXPECT_EQ(thrown.count(), 0u);
        ASSERT_EQ(params.size(), 1u);
        EXPECT_EQ(params.get("b"), "1");
    }
}

TEST(ParamsCost, SectionsArePutInOrderOnceNotSearchedForOneByOne)
{
    const struct Case
    {
        const char *name;
        std::string (*unit)(size_t);
        // the parameters the sections make
        size_t (*joined)(size_t sections);
    } cases[] = {
        {"distinct names", [](size_t i) { return "; n" + std::to_string(i) + "*0=x"; },
         [](size_t sections) { return sections; }},
        {"one name", [](size_t i) { return "; n*" + std::to_string(i) + "=x"; }, [](size_t) { return size_t(1); }},
        // no section 0 among them: every one dropped
        {"one name, the sections backwards", [](size_t i) { return "; n*" + std::to_string(40000 - i) + "=x"; },
         [](size_t) { return size_t(0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "a=1";
        size_t sections = 0;
        for (; text.size() < listSize; ++sections) text += c.unit(sections);
        const uint64_t before = PartialParams::compared();
        const Params params(text, true);
        const double compared = double(PartialParams::compared() - before);
        // n log n: a search of the sections left for each section took n² / 2
        EXPECT_LT(compared, 3 * double(sections) * std::log2(double(sections)));
        EXPECT_EQ(params.get("a"), "1");
        EXPECT_EQ(params.size(), 1 + c.joined(sections));
    }
}

TEST(ParamsCost, AListMadeWholeTakesBlocksFlatInItsParameters)
{
    // each parameter was a node and, past a short value, a copy
    const struct Case
    {
        const char *name;
        std::string (*unit)(size_t);
    } cases[] = {
        {"tokens", [](size_t) { return std::string("; a=b"); }},
        {"shortest", [](size_t) { return std::string(";a="); }},
        {"long tokens", [](size_t) { return "; a=" + std::string(40, 'v'); }},
        {"quoted strings", [](size_t) { return std::string("; a=\"x y\""); }},
        {"quoted strings with an escape",
         [](size_t) { return std::string("; a=\"\\\"" + std::string(30, 'q') + "\""); }},
        {"extended values", [](size_t) { return std::string("; a*=iso-8859-1'en'%e9") + std::string(30, 'e'); }},
        {"sections of distinct names",
         [](size_t i) { return "; n" + std::to_string(i) + "*0=" + std::string(20, 's'); }},
        {"sections of one name", [](size_t i) { return "; n*" + std::to_string(i) + "=\"\\x\""; }},
        {"extended sections of one name",
         [](size_t i) { return "; n*" + std::to_string(i) + (i == 0 ? "*=utf-8''" : "*=%41") + std::string(20, 'x'); }},
    };
    // the blocks of a list of so many parameters, after one made before it
    auto blocksOf = [](const Case &c, size_t parameters) {
        std::string list;
        for (size_t i = 0; i < parameters; ++i) list += c.unit(i);
        const std::string typeText = "text/plain" + list, dispositionText = "attachment" + list;
        Support::HeapBlocks blocks;
        const ContentType type(typeText, true);
        const ContentDisposition disposition(dispositionText);
        EXPECT_GE(type.params().size(), 1u) << c.name;
        EXPECT_EQ(disposition.params().size(), type.params().size()) << c.name;
        return blocks.count();
    };
    constexpr size_t fewer = 1000, more = 4 * fewer;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t few = blocksOf(c, fewer), many = blocksOf(c, more);
        // a few blocks each of the list's vectors and stores, grown geometrically
        EXPECT_LT(many, few + 16) << few << " blocks for " << fewer << ", " << many << " for " << more;
    }
}
