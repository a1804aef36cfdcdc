/*
 * Checks how a Proxy turns streamed text into lines for its Handler. std::endl ends a line at once
 * with no newline in its text, and std::flush ends one too. Whatever is left, even nothing,
 * arrives as a last line when the proxy is destroyed.
 */
#include "logging/proxy.h"

#include <iomanip>
#include <vector>

#include <gtest/gtest.h>

using namespace Zorvane::Logging;

namespace {

// Records each delivered line with its priority, in order of delivery.
class Lines : public Proxy::Handler
{
public:
    std::vector<std::pair<priority, std::string>> lines;
    void onMessage(priority level, std::string &&text) override { lines.emplace_back(level, std::move(text)); }
};

}

TEST(Proxy, ManipulatorEndsTheLineWithoutAddingANewline)
{
    Lines lines;
    {
        Proxy proxy(&lines, 1);
        // setw(4) pads the 7 to three spaces and a 7, so the line reads "value 42   7".
        proxy << "value " << 42 << std::setw(4) << 7 << std::endl;
        ASSERT_EQ(lines.lines.size(), 1u);
    }
    ASSERT_EQ(lines.lines.size(), 1u);
    EXPECT_EQ(lines.lines[0].first, 1);
    EXPECT_EQ(lines.lines[0].second, "value 42   7");
}

TEST(Proxy, UnendedTextIsDeliveredAtDestructionAsItsOwnLine)
{
    Lines lines;
    {
        Proxy proxy(&lines, 0);
        proxy << "first" << std::flush << "second";
    }
    ASSERT_EQ(lines.lines.size(), 2u);
    EXPECT_EQ(lines.lines[0].second, "first");
    EXPECT_EQ(lines.lines[1].second, "second");
}

TEST(Proxy, ProxyGivenNothingDeliversOneEmptyLine)
{
    Lines lines;
    {
        Proxy proxy(&lines, 2);
    }
    ASSERT_EQ(lines.lines.size(), 1u);
    EXPECT_EQ(lines.lines[0].second, "");
}
