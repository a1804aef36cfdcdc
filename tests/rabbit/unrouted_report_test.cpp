#include "rabbit/unrouted_report.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/rigs/socket_rig.h"

using Zorvane::Rabbit::UnroutedReport;

TEST(UnroutedReport, FirstReturnIsWarnedAtOnceAndTheRestCountedOncePerInterval)
{
    constexpr double interval = 0.2;
    LoopRig rig;
    std::vector<std::string> warnings;
    UnroutedReport report(
        rig.loop(), "result", "dropped", [&](const std::string &text) { warnings.push_back(text); }, interval);
    for (int i = 0; i < 5; ++i) report.returned("x", "a");
    report.returned("x", "b");
    // each place's first return at once, the others wait for the interval
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(
        warnings[0],
        R"(1 result(s) to exchange "x" with routing key "a" returned by RabbitMQ, nothing is bound to take them: )"
        "dropped");
    EXPECT_NE(warnings[1].find(R"(routing key "b")"), std::string::npos);
    // awaited: the count of the four held back
    ASSERT_TRUE(rig.runUntil([&] { return warnings.size() == 3; }));
    EXPECT_EQ(warnings[2],
              R"(4 result(s) to exchange "x" with routing key "a" returned by RabbitMQ in the last 0.2 s, )"
              "nothing is bound to take them: dropped");
    EXPECT_EQ(report.count(), 6u);
    // nothing more to tell: no line while nothing comes back
    rig.runFor(3 * interval);
    EXPECT_EQ(warnings.size(), 3u);
    // a return after a quiet interval is told at once again
    report.returned("x", "a");
    EXPECT_EQ(warnings.size(), 4u);
    EXPECT_EQ(warnings[3].rfind("1 result(s)", 0), 0u);
}

TEST(UnroutedReport, OutsideBytesOfANameAreEscaped)
{
    LoopRig rig;
    std::vector<std::string> warnings;
    UnroutedReport report(rig.loop(), "forward", "requeued",
                          [&](const std::string &text) { warnings.push_back(text); });
    report.returned("", std::string("k\n\x01", 3));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].find('\n'), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find(R"(exchange "")"), std::string::npos) << warnings[0];
}

TEST(UnroutedReport, CountNotYetWrittenIsWrittenWhenTheReportGoes)
{
    LoopRig rig;
    std::vector<std::string> warnings;
    {
        UnroutedReport report(rig.loop(), "result", "dropped",
                              [&](const std::string &text) { warnings.push_back(text); });
        for (int i = 0; i < 249; ++i) report.returned("x", "a");
        report.returned("x", "b");
        ASSERT_EQ(warnings.size(), 2u);
    }
    // the service stops within the minute: its count is not lost with it, and the quiet place writes nothing
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[2],
              R"(248 result(s) to exchange "x" with routing key "a" returned by RabbitMQ in the last 1 s, )"
              "nothing is bound to take them: dropped");
}
