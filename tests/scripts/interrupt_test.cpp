#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/fixtures/child_process.h"
#include "support/fixtures/eventually.h"
#include "support/fixtures/files.h"

using namespace std::chrono_literals;

namespace {

// what a run takes to start its stand-ins and to end them, whatever the machine's load
constexpr auto ceiling = 60s;

// the script under test, copied into a tree of stand-ins
const std::string sources = ZORVANE_SOURCE_DIR "/scripts/";

// the stand-ins of the services and the hook: each runs until TERM, with a child of its own as a
// service has its threads' work; vestrel serves its metrics a second after its start, and a stubborn
// one ignores TERM
const char *const service = R"(#!/bin/bash
name=$(basename "$0")
trap 'sleep 0.2; exit 0' TERM
if [ "$name" = vestrel ] && [ -e "$ZORVANE_STANDINS/stubborn" ]; then
    trap '' TERM
fi
touch "$ZORVANE_STANDINS/$name.started"
sleep 1000 &
if [ "$name" = vestrel ]; then
    sleep 1
    touch "$ZORVANE_STANDINS/metrics"
fi
wait
wait
)";

/**
 *  scripts/run in a tree of its own: its own text, with stand-ins for the
 *  steps it runs (setup, build, broker, topology) and for the programs it
 *  starts (the hook, fennic, vestrel); curl answers for vestrel's metrics
 *  once the stand-in serves them. Every process of the run carries a mark
 *  in its environment, so that whatever it left running shows.
 */
class StandInRun
{
public:
    explicit StandInRun(bool stubbornVestrel)
    {
        std::filesystem::create_directories(_tree.file("scripts"));
        for (const char *name : {"run", "common.sh", "usage.sh"})
            std::filesystem::copy_file(sources + name, _tree.file("scripts/") + name);
        executable("scripts/setup", "#!/bin/sh\nexit 0\n");
        executable("scripts/broker", "#!/bin/sh\n[ \"$1\" = start ] || exit 1\n");
        executable("scripts/topology", "#!/bin/sh\nsleep 0.1\n");
        executable("scripts/hook", service);
        executable("build/release/fennic/fennic", service);
        executable("build/release/vestrel/vestrel", service);
        if (stubbornVestrel) _marks.write("stubborn", "");
        std::filesystem::create_directories(_tree.file("build/run/keys"));
        _tree.write("build/run/keys/example.key", "key\n");
        _tree.write("build/run/example.pub", "public key\n");
        executable("bin/cmake", "#!/bin/sh\nexit 0\n");
        executable("bin/curl", "#!/bin/sh\n[ -e \"$ZORVANE_STANDINS/metrics\" ]\n");
        // a shell ignores a signal it was started with ignored (a test run as a background job):
        // the run takes Ctrl-C as from a terminal
        std::signal(SIGINT, SIG_DFL);
        Support::ChildProcess::Options options;
        options.environment = {"PATH=" + _tree.file("bin") + ":/usr/bin:/bin", "ZORVANE_STANDINS=" + _marks.path};
        _process.emplace(_tree.file("scripts/run"), std::vector<std::string>{}, options);
    }

    StandInRun(const StandInRun &) = delete;
    StandInRun &operator=(const StandInRun &) = delete;

    // a run that failed leaves nothing behind either
    ~StandInRun()
    {
        _process.reset();
        for (const std::string &process : left()) kill(std::stoi(process), SIGKILL);
    }

    bool started(const std::string &name, std::chrono::milliseconds limit) const
    {
        return Support::eventually([&] { return std::filesystem::exists(_marks.file(name + ".started")); }, limit);
    }

    /** Ctrl-C: to the whole foreground process group, the run's */
    void interrupt() { kill(-_process->pid(), SIGINT); }

    Support::ChildProcess &process() { return *_process; }

    /** the processes of the run that still run (a zombie has ended) */
    std::vector<std::string> left() const
    {
        std::vector<std::string> running;
        const std::string mark = "ZORVANE_STANDINS=" + _marks.path;
        for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string environment = Support::readFile(entry.path() / "environ");
            if (environment.find(mark + '\0') == std::string::npos) continue;
            const std::string stat = Support::readFile(entry.path() / "stat");
            const auto state = stat.rfind(") ");
            if (state != std::string::npos && stat.compare(state + 2, 1, "Z") == 0) continue;
            running.push_back(pid + " " + Support::readFile(entry.path() / "cmdline"));
        }
        return running;
    }

private:
    void executable(const std::string &name, const std::string &text)
    {
        std::filesystem::create_directories(std::filesystem::path(_tree.file(name)).parent_path());
        _tree.write(name, text);
        chmod(_tree.file(name).c_str(), 0755);
    }

    Support::TempDirectory _tree, _marks;
    std::optional<Support::ChildProcess> _process;
};

struct Press
{
    const char *after; // the stand-in whose start the instant counts from
    std::chrono::milliseconds delay;
    int presses;          // a second one soon after the first
    bool stubbornVestrel; // vestrel ignores TERM: only KILL ends it
};

}

// Ctrl-C at instants spread over the start of the services, from the hook's
// start through vestrel's first seconds while the examples wait for its
// metrics and are published: the run returns with 130, and no process it
// started is left; a second Ctrl-C does not wait for a vestrel that ignores
// TERM.
TEST(Scripts, CtrlCEndsEveryProcessTheRunStartedAtAnyInstant)
{
    const Press table[] = {
        {"hook", 0ms, 1, false},       {"fennic", 0ms, 1, false},     {"vestrel", 0ms, 1, false},
        {"vestrel", 100ms, 1, false},  {"vestrel", 300ms, 1, false},  {"vestrel", 700ms, 1, false},
        {"vestrel", 1100ms, 1, false}, {"vestrel", 1600ms, 1, false}, {"vestrel", 2500ms, 1, false},
        {"vestrel", 0ms, 2, false},    {"vestrel", 1200ms, 2, false}, {"vestrel", 1200ms, 2, true},
    };
    for (const Press &press : table) {
        SCOPED_TRACE(std::string(press.after) + " +" + std::to_string(press.delay.count()) + " ms, " +
                     std::to_string(press.presses) + " presses" + (press.stubbornVestrel ? ", stubborn vestrel" : ""));
        StandInRun run(press.stubbornVestrel);
        ASSERT_TRUE(run.started(press.after, ceiling)) << run.process().output() << run.process().errors();
        std::this_thread::sleep_for(press.delay);
        const auto pressed = std::chrono::steady_clock::now();
        run.interrupt();
        if (press.presses == 2) {
            // a stubborn vestrel's second press comes once the run took the first: it must not wait for it
            if (press.stubbornVestrel) {
                ASSERT_TRUE(run.process().waitForText("run: interrupted, cleaning up", ceiling));
            } else {
                std::this_thread::sleep_for(50ms);
            }
            run.interrupt();
        }
        const auto status = run.process().wait(ceiling);
        ASSERT_TRUE(status) << "the run did not end; " << run.process().errors();
        EXPECT_EQ(*status, 130) << run.process().errors();
        EXPECT_NE(run.process().errors().find("run: interrupted, cleaning up"), std::string::npos);
        if (press.stubbornVestrel) {
            // far below the 10 s a stop waits before KILL
            EXPECT_LT(std::chrono::steady_clock::now() - pressed, 8s);
        }
        // what the run started may still be on its way out of a KILL
        std::vector<std::string> left;
        EXPECT_TRUE(Support::eventually([&] { return (left = run.left()).empty(); }, 10s))
            << left.size() << " left, the first: " << left.front();
    }
}
