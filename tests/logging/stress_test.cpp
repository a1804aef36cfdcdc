#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "files.h"
#include "line_check.h"
#include "logging/directory.h"
#include "logging/log.h"
#include "logging/rotator.h"

using namespace Zorvane::Logging;

namespace {

constexpr int threads = 4;
constexpr int linesPerThread = 10000;
constexpr size_t maximum = 4096;
constexpr size_t limit = 20;

// notes the thread and line number of a well-formed line "thread T line N"
bool record(const std::string &line, std::map<int, std::vector<int>> &seen)
{
    auto text = lineText(line);
    if (!text || line.substr(0, 11) != "[Info]     ") return false;
    int thread, number, end = 0;
    if (sscanf(text->c_str(), "thread %d line %d%n", &thread, &number, &end) != 2) return false;
    if (static_cast<size_t>(end) != text->size()) return false;
    seen[thread].push_back(number);
    return true;
}

}

// four producers through the whole chain: compressed, limited, sized files
TEST(DirectoryStress, FourThreadsLeaveCompleteNumberedFiles)
{
    TempDirectory dir;
    MaxSizeRotator size(maximum);
    LimitedRotator limited(limit, &size);
    CompressionRotator compression(&limited);
    {
        Log log;
        Directory directory(log, dir.path, "x.log", &compression);
        std::vector<std::thread> producers;
        for (int t = 0; t < threads; ++t) {
            producers.emplace_back([&log, t] {
                for (int i = 0; i < linesPerThread; ++i) log.proxy(0) << "thread " << t << " line " << i << std::endl;
            });
        }
        for (auto &producer : producers) producer.join();
        log.flush();
    }
    std::set<std::string> expected = {"x.log"};
    for (size_t i = 1; i <= limit; ++i) expected.insert("x.log." + std::to_string(i) + ".gz");
    ASSERT_EQ(dir.names(), expected);

    // oldest first: every line well formed, and per thread the lines that
    // survive are one run without gaps up to the last line
    std::map<int, std::vector<int>> seen;
    for (size_t i = limit; i >= 1; --i) {
        std::string file = dir.file("x.log." + std::to_string(i) + ".gz");
        ASSERT_TRUE(gzipValid(file)) << file;
        std::istringstream lines(gunzip(file));
        std::string text;
        while (std::getline(lines, text)) {
            ASSERT_TRUE(record(text, seen)) << text;
        }
        EXPECT_LE(readFile(file).size(), maximum);
    }
    std::istringstream current(readFile(dir.file("x.log")));
    std::string text;
    while (std::getline(current, text)) {
        ASSERT_TRUE(record(text, seen)) << text;
    }
    // a thread that finished early may have all its lines in removed files
    ASSERT_FALSE(seen.empty());
    for (const auto &[thread, numbers] : seen) {
        SCOPED_TRACE(thread);
        ASSERT_FALSE(numbers.empty());
        EXPECT_EQ(numbers.back(), linesPerThread - 1);
        for (size_t i = 1; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], numbers[i - 1] + 1);
    }
}
