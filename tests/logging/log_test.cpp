#include "logging/log.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "line_check.h"
#include "logging/forward.h"
#include "logging/instructions.h"
#include "logging/stream.h"

using namespace Zorvane::Logging;

namespace {

// a listener that keeps the lines it was given (written on the log thread,
// read after a flush)
class Collector : public Listener
{
public:
    std::vector<std::pair<priority, std::string>> lines;
    explicit Collector(Log &log) : Listener(log, nullptr) { add(); }
    ~Collector() override { remove(); }
    void write(const priority &level, const std::string &text) override { lines.emplace_back(level, text); }
};

}

TEST(Log, StreamWritesTheLineFormat)
{
    struct Case
    {
        priority level;
        const char *tag;
    };
    const Case cases[] = {
        {0, "[Info]     "}, {1, "[Warning]  "}, {2, "[Critical] "}, {3, "[Info]     "}, {-1, "[Info]     "}};
    std::ostringstream out;
    {
        Log log;
        Stream stream(log, out);
        for (const auto &c : cases) log.proxy(c.level) << "text " << c.level << std::endl;
        log.proxy(0) << std::endl;
        log.flush();
    }
    std::istringstream lines(out.str());
    std::string line;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line.substr(0, 11), c.tag);
        EXPECT_EQ(lineText(line), "text " + std::to_string(c.level));
    }
    // an empty line: tag, time, a blank and nothing else
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(lineText(line), "");
    EXPECT_FALSE(std::getline(lines, line));
}

TEST(Log, TimeIsUtcWhateverTheZone)
{
    setenv("TZ", "Asia/Kolkata", 1);
    tzset();
    std::ostringstream out;
    {
        Log log;
        Stream stream(log, out);
        log.proxy(0) << "x";
        log.flush();
    }
    unsetenv("TZ");
    tzset();
    time_t now = time(nullptr);
    char expected[32];
    strftime(expected, sizeof(expected), "%Y-%m-%d %H", gmtime(&now));
    // the hour in UTC (Kolkata is 5:30 ahead)
    EXPECT_EQ(out.str().substr(12, 13), expected);
}

TEST(Log, AddAndRemoveTakeEffectBetweenQueuedLines)
{
    Log log;
    Collector early(log);
    log.proxy(0) << "before";
    {
        Collector late(log);
        log.proxy(0) << "after";
        log.flush();
        ASSERT_EQ(late.lines.size(), 1u);
        EXPECT_EQ(late.lines[0].second, "after");
        log.proxy(0) << "last";
    }
    log.flush();
    ASSERT_EQ(early.lines.size(), 3u);
    EXPECT_EQ(early.lines[2].second, "last");
}

TEST(Log, FlushFromAnotherThreadWaitsForEveryQueuedLine)
{
    Log log;
    Collector collector(log);
    constexpr int lines = 5000;
    std::thread producer([&] {
        for (int i = 0; i < lines; ++i) log.proxy(0) << i;
        log.flush();
        EXPECT_EQ(collector.lines.size(), static_cast<size_t>(lines));
    });
    producer.join();
    for (int i = 0; i < lines; ++i) ASSERT_EQ(collector.lines[i].second, std::to_string(i));
}

TEST(Log, ExecuteOnTheLogThreadRunsAtOnce)
{
    Log log;
    std::atomic<bool> inner{false};
    log.execute([&] { log.execute([&] { inner = true; }, true); }, true);
    EXPECT_TRUE(inner);
}

TEST(Log, ThreadIsNamedLog)
{
    Log log;
    pid_t tid = 0;
    log.execute([&] { tid = static_cast<pid_t>(syscall(SYS_gettid)); }, true);
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    EXPECT_EQ(name, "log");
}

TEST(Log, DestructionWritesEveryLineQueuedBefore)
{
    std::ostringstream out;
    auto log = std::make_unique<Log>();
    {
        Stream stream(*log, out);
        for (int i = 0; i < 100; ++i) log->proxy(0) << i;
        // the stream unregisters with a pass over the queue
    }
    std::string written = out.str();
    auto count = std::count(written.begin(), written.end(), '\n');
    EXPECT_EQ(count, 100);
    log.reset();
}

TEST(Log, ForwardKeepsLinesAtTheTargetsPriority)
{
    Log target(1);
    Collector collector(target);
    {
        Log source;
        source.forwardto(target, "src: ");
        source.proxy(0) << "dropped";
        source.proxy(1) << "warning";
        source.proxy(2) << "critical";
        source.flush();
    }
    target.flush();
    ASSERT_EQ(collector.lines.size(), 2u);
    EXPECT_EQ(collector.lines[0], std::make_pair(1, std::string("src: warning")));
    EXPECT_EQ(collector.lines[1], std::make_pair(2, std::string("src: critical")));
}

TEST(Instructions, ClosingReleasesWaitersAndLaterAddsReturnAtOnce)
{
    Zorvane::Event::ThreadLoop loop;
    Instructions instructions(&loop);
    bool ran = false;
    auto waiting = std::make_shared<Instruction>([&] { ran = true; });
    instructions.add(waiting);
    auto waiter = std::async(std::launch::async, [&] { waiting->wait(); });
    // the loop never runs: only closing ends the wait
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    instructions.close();
    waiter.get();
    EXPECT_FALSE(ran);
    auto late = std::make_shared<Instruction>([] {});
    instructions.add(late);
    late->wait();
}

// a caller that submits while the log is being destroyed is not left waiting
TEST(Log, CallerWaitingDuringDestructionReturns)
{
    auto log = std::make_unique<Log>();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    log->execute([released] { released.wait(); }, false);
    Log *raw = log.get();
    std::thread destroy([&] { log.reset(); });
    // the destructor's last instruction is queued behind the blocked one
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        raw->execute([] {}, true);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release.set_value();
    destroy.join();
    caller.join();
    EXPECT_TRUE(returned);
}

namespace {

// a listener that throws for the lines whose text is "throw"
class Throwing : public Listener
{
public:
    explicit Throwing(Log &log) : Listener(log, nullptr) { add(); }
    ~Throwing() override { remove(); }
    void write(const priority &, const std::string &text) override
    {
        if (text == "throw") throw std::runtime_error("listener failed");
    }
};

// a log preprocessor that throws for the lines whose text is "raise"
class Raising : public Preprocessor
{
public:
    void preprocess(Writer *writer, const priority &level, const std::string &text) override
    {
        if (text == "raise") throw 42;
        writer->write(level, text);
    }
};

std::vector<std::string> textsOf(const Collector &collector)
{
    std::vector<std::string> result;
    for (const auto &line : collector.lines) result.push_back(line.second);
    return result;
}

}

// whatever a listener, a preprocessor or a queued function throws stays on
// the log thread: the line is dropped (for that listener) and counted
TEST(Log, ExceptionsOnTheLogThreadAreCaughtAndCounted)
{
    Raising raising;
    Log log(0, &raising);
    Throwing throwing(log);
    Collector collector(log);
    log.proxy(0) << "a";
    log.proxy(0) << "throw";
    log.proxy(0) << "raise";
    log.proxy(0) << "b";
    log.flush();
    // a throwing listener does not keep the line from the others
    EXPECT_EQ(textsOf(collector), (std::vector<std::string>{"a", "throw", "b"}));
    EXPECT_EQ(log.failed(), 2u);

    // a queued function that throws still releases its waiter
    log.execute([] { throw std::runtime_error("function failed"); }, true);
    log.execute([] { throw 1; }, false);
    log.proxy(0) << "c";
    log.flush();
    EXPECT_EQ(log.failed(), 4u);
    EXPECT_EQ(collector.lines.back().second, "c");
}

// lines past the bound are dropped, counted and reported once the queue drains
TEST(Log, QueueIsBoundedAndDroppedLinesAreReported)
{
    constexpr size_t capacity = 10;
    constexpr size_t queued = 25;
    Log log(0, nullptr, capacity);
    Collector collector(log);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // the log thread waits, so every line below stays queued
    std::promise<void> arrived;
    log.execute(
        [released, &arrived] {
            arrived.set_value();
            released.wait();
        },
        false);
    arrived.get_future().wait();
    for (size_t i = 0; i < queued; ++i) log.proxy(0) << "line " << i;
    EXPECT_EQ(log.dropped(), queued - capacity);
    release.set_value();
    log.flush();
    ASSERT_EQ(collector.lines.size(), capacity + 1);
    for (size_t i = 0; i < capacity; ++i) EXPECT_EQ(collector.lines[i].second, "line " + std::to_string(i));
    EXPECT_EQ(collector.lines.back(), std::make_pair(1, std::string("log queue full: 15 lines dropped")));
    // once drained, lines are taken again and nothing more is reported
    log.proxy(0) << "after";
    log.flush();
    ASSERT_EQ(collector.lines.size(), capacity + 2);
    EXPECT_EQ(collector.lines.back().second, "after");
    EXPECT_EQ(log.dropped(), queued - capacity);
}

TEST(Log, DefaultBoundTakesAFullBurst)
{
    Log log;
    EXPECT_EQ(log.capacity(), Log::defaultCapacity);
    EXPECT_GE(Log::defaultCapacity, 10000u);
}
