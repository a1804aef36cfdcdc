/*
 * Checks that promtoolCheck reports status 0 for a well-formed counter, and that for each faulty
 * text it reports output naming the fault and a status other than 0.
 */
#include <gtest/gtest.h>
#include "support/promtool.h"

TEST(Promtool, AcceptsWellFormedMetricsAndNamesTheFaultsOfOthers)
{
    EXPECT_EQ(Support::promtoolCheck("# HELP vestrel_calls_total Calls made.\n# TYPE vestrel_calls_total counter\n"
                                     "vestrel_calls_total 3\n"),
              "status 0\n");
    struct Case
    {
        const char *metrics;
        const char *said;
    };
    const Case cases[] = {
        {"vestrel calls 3\n", "error while linting"},
        {"vestrel_up 1\n", "vestrel_up no help text"},
        {"# HELP vestrel_calls Calls.\n# TYPE vestrel_calls counter\nvestrel_calls 3\n", "\"_total\" suffix"},
    };
    // Each case pairs a faulty text with a fragment of promtool's complaint; SCOPED_TRACE names
    // that text in any failure.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.metrics);
        std::string answer = Support::promtoolCheck(c.metrics);
        EXPECT_NE(answer.find(c.said), std::string::npos) << answer;
        EXPECT_EQ(answer.find("status 0\n"), std::string::npos) << answer;
    }
}
