/*
 * Tests how Instances keeps a lock file that lists the ids of running processes. A start is
 * refused with "too many vestrel processes running" when the live ids already reach the limit.
 * Otherwise it adds its own id, and giving the place back removes that id. The helpers build file
 * contents from markers and render the expected sorted listing. Forked children show the file as
 * it is shared between processes: one holds a place, one is killed, and one holds the lock while
 * it rewrites the list.
 */
#include "vestrel/instances.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "forked_child.h"
#include "support/fixtures/files.h"
#include "support/fixtures/thrown.h"
#include "vestrel/exclusive_file.h"
#include "vestrel/pids.h"

namespace {

// The exact exception text that every refused start is compared against.
constexpr const char *tooMany = "too many vestrel processes running";
// A limit that no count of listed processes can reach, so a start with it is never refused.
constexpr uint64_t noLimit = UINT64_MAX;

/** the file text of a list of ids as vestrel writes it: ascending, one "%d\n" per id */
std::string listing(std::vector<pid_t> ids)
{
    // The vector is taken by value, so sorting here leaves the caller's list alone. The expected
    // text then matches the ascending order of the file whatever order the test wrote.
    std::sort(ids.begin(), ids.end());
    std::string text;
    for (pid_t id : ids) text += std::to_string(id) + "\n";
    return text;
}

/** replaces the markers L (a live process), D (a dead one) and S (this process) by their ids */
std::string fill(const std::string &pattern, pid_t live, pid_t dead)
{
    std::string text;
    for (char c : pattern) {
        if (c == 'L') text += std::to_string(live);
        else if (c == 'D') text += std::to_string(dead);
        else if (c == 'S') text += std::to_string(::getpid());
        else text += c;
    }
    return text;
}

/** a process that stays alive until the test ends */
struct LiveProcess : ForkedChild
{
    // ready() blocks until the child has run its empty setup, so pid names a running process
    // before any case uses it. The child only exits when the destructor releases it.
    LiveProcess() : ForkedChild([] {}) { ready(); }
};

}

TEST(Instances, PlaceIsTakenAndGivenBack)
{
    LiveProcess live;
    // The child has already been reaped, so this id stands for a process that no longer runs.
    pid_t dead = deadPid();
    pid_t self = ::getpid();

    // file: the lock file before the start, with the markers of fill();
    // after: the ids in the file after the start
    struct Case
    {
        const char *name;
        const char *file;
        uint64_t limit;
        const char *error;
        std::vector<pid_t> after;
    };
    // Each row gives the file before the start, the limit, the expected error (null for none) and
    // the ids listed afterwards. For example, "L\nD\n" at limit 1 is refused and must leave only
    // the live id, while "S\n" at limit 2 must not list this process twice.
    const Case cases[] = {
        {"empty file", "", 1, nullptr, {self}},
        {"a live process at limit 1", "L\n", 1, tooMany, {live.pid}},
        {"only dead processes", "D\n", 1, nullptr, {self}},
        {"a live process at limit 2", "L\n", 2, nullptr, {live.pid, self}},
        {"a live and a dead process at limit 1", "L\nD\n", 1, tooMany, {live.pid}},
        {"text that is no number ends the list", "L\nabc\nD\n", 2, nullptr, {live.pid, self}},
        {"digits run into text", "Lxyz\nD\n", 2, nullptr, {live.pid, self}},
        {"own id left by a dead process counts", "S\n", 1, tooMany, {self}},
        {"own id is written once", "S\n", 2, nullptr, {self}},
        {"limit 0 refuses every start", "", 0, tooMany, {}},
        {"no limit", "L\n", noLimit, nullptr, {live.pid, self}},
        {"ids without line ends", "L D", 2, nullptr, {live.pid, self}},
        {"zero and negative ids are no processes", "0\n-1\n-L\n", 1, nullptr, {self}},
        {"an id beyond 32 bits is no process", "99999999999\n", 1, nullptr, {self}},
        {"a plus sign", "+L\n", 2, nullptr, {live.pid, self}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh temporary file, with the markers replaced by the live, dead and
        // own ids.
        Support::TempFile file(fill(c.file, live.pid, dead));
        std::unique_ptr<Instances> instances;
        std::string error =
            Support::thrownText([&] { instances = std::make_unique<Instances>(file.path.c_str(), c.limit); });
        // A start that does not throw is expected to yield the text "no error" from thrownText.
        EXPECT_EQ(error, c.error ? c.error : "no error");
        // This check also covers refused starts: the file must then hold exactly the listed ids
        // and nothing more.
        EXPECT_EQ(Support::readFile(file.path), listing(c.after));
        // A refused start holds no place, so there is nothing to give back.
        if (!instances) continue;
        instances.reset();
        std::vector<pid_t> left;
        // After giving back, only this process's id may disappear from the list; every other id in
        // after must stay.
        for (pid_t id : c.after)
            if (id != self) left.push_back(id);
        EXPECT_EQ(Support::readFile(file.path), listing(left));
    }
}

TEST(Instances, RefusedStartLeavesLiveListByteForByte)
{
    LiveProcess live;
    Support::TempFile file(std::to_string(live.pid) + "\n");
    EXPECT_EQ(Support::thrownText([&] { Instances instances(file.path.c_str(), 1); }), tooMany);
    EXPECT_EQ(Support::readFile(file.path), std::to_string(live.pid) + "\n");
}

TEST(Instances, MissingFileIsCreatedWithMode0644)
{
    Support::TempDirectory directory;
    std::string path = directory.file("vestrel.lock");
    // With umask 022 the requested mode is not narrowed below 0644, so the mode check does not
    // depend on the test runner's umask. The old umask is restored afterwards.
    mode_t old = ::umask(022);
    {
        Instances instances(path.c_str(), 1);
        EXPECT_EQ(Support::readFile(path), listing({::getpid()}));
        struct stat status;
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0644u);
    }
    ::umask(old);
    // Giving the place back empties the file but leaves it in place.
    EXPECT_EQ(Support::readFile(path), "");
}

TEST(Instances, MissingDirectoryFailsToOpen)
{
    Support::TempDirectory directory;
    std::string path = directory.file("absent/vestrel.lock");
    EXPECT_EQ(Support::thrownText([&] { Instances instances(path.c_str(), 1); }), "failed to open " + path);
}

TEST(Instances, GivingBackKeepsOtherLiveIdsAndDropsDeadOnes)
{
    LiveProcess live;
    Support::TempFile file;
    auto instances = std::make_unique<Instances>(file.path.c_str(), 2);
    // meanwhile a process that is gone was listed by someone else
    Support::writeFile(file.path, listing({live.pid, ::getpid(), deadPid()}));
    instances.reset();
    EXPECT_EQ(Support::readFile(file.path), listing({live.pid}));
}

TEST(Instances, GivingBackWithoutTheFileDoesNotThrow)
{
    Support::TempDirectory directory;
    std::string path = directory.file("vestrel.lock");
    auto instances = std::make_unique<Instances>(path.c_str(), 1);
    ::unlink(path.c_str());
    ::mkdir(path.c_str(), 0700);
    // The lock path is now a directory. Giving back must not throw even though the file cannot be
    // opened.
    EXPECT_NO_THROW(instances.reset());
    ::rmdir(path.c_str());
}

TEST(Instances, ProcessHoldingThePlaceBlocksTheNextAtLimitOne)
{
    Support::TempFile file;
    std::unique_ptr<Instances> held;
    // The setup and teardown run in the forked child, so held lives in the child's memory. The
    // child's Instances adds the child's id, and its teardown gives that place back.
    ForkedChild child([&] { held = std::make_unique<Instances>(file.path.c_str(), 1); }, [&] { held.reset(); });
    ASSERT_TRUE(child.ready());
    EXPECT_EQ(Support::readFile(file.path), listing({child.pid}));

    EXPECT_EQ(Support::thrownText([&] { Instances instances(file.path.c_str(), 1); }), tooMany);
    EXPECT_EQ(Support::readFile(file.path), listing({child.pid}));
    {
        Instances second(file.path.c_str(), 2);
        EXPECT_EQ(Support::readFile(file.path), listing({child.pid, ::getpid()}));
        // the child gives its place back while this process holds one
        EXPECT_EQ(child.finish(), 0);
        EXPECT_EQ(Support::readFile(file.path), listing({::getpid()}));
    }
    EXPECT_EQ(Support::readFile(file.path), "");
}

TEST(Instances, PlaceOfAKilledProcessIsFreedByTheNextStart)
{
    Support::TempFile file;
    std::unique_ptr<Instances> held;
    ForkedChild child([&] { held = std::make_unique<Instances>(file.path.c_str(), 1); });
    ASSERT_TRUE(child.ready());
    pid_t gone = child.pid;
    // SIGKILL skips the teardown, so the child's id stays in the file and the next start must
    // treat it as dead.
    child.kill();
    EXPECT_EQ(Support::readFile(file.path), listing({gone}));
    Instances instances(file.path.c_str(), 1);
    EXPECT_EQ(Support::readFile(file.path), listing({::getpid()}));
}

TEST(Instances, PlaceOfAKilledProcessNotYetReapedIsFreedByTheNextStart)
{
    Support::TempFile file;
    std::unique_ptr<Instances> held;
    ForkedChild child([&] { held = std::make_unique<Instances>(file.path.c_str(), 1); });
    ASSERT_TRUE(child.ready());
    pid_t gone = child.pid;
    // killed as a crash ends it, and left unreaped, as by a supervisor that restarts at once
    ASSERT_EQ(::kill(gone, SIGKILL), 0);
    siginfo_t info{};
    // WNOWAIT leaves the child a zombie. The next assertion shows that kill with signal 0 still
    // finds it, yet the start at limit 1 below must succeed.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(gone), &info, WEXITED | WNOWAIT), 0);
    ASSERT_EQ(::kill(gone, 0), 0) << "a zombie, still found by kill";
    EXPECT_EQ(Support::readFile(file.path), listing({gone}));
    Instances instances(file.path.c_str(), 1);
    EXPECT_EQ(Support::readFile(file.path), listing({::getpid()}));
}

// a process that holds the lock while it rewrites the list is waited for:
// the next reader sees the complete list, never the list before the rewrite
TEST(InstancesLock, ReaderWaitsForTheRewriteOfTheHolder)
{
    Support::TempFile file;
    // The mode serves as a signal from the child: it changes to 0640 only once the child holds the
    // lock.
    ASSERT_EQ(::chmod(file.path.c_str(), 0600), 0);
    ForkedChild child([&] {
        ExclusiveFile locked(file.path.c_str());
        // tells the parent that the lock is held (the ready byte comes only
        // after the setup, so the file's mode is the early signal)
        ::chmod(file.path.c_str(), 0640);
        // The lock stays held while the parent starts, so the parent's Instances must wait for the
        // rewrite below.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Pids pids(locked.file());
        pids.add(static_cast<int32_t>(::getpid()));
    });
    struct stat status;
    // This polls for at most about 2.5 seconds (500 tries of 5 ms) for the child's signal.
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(::stat(file.path.c_str(), &status), 0);
        if ((status.st_mode & 0777) == 0640) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(status.st_mode & 0777, 0640u);
    // The refusal shows the reader saw the list after the child added its id, not the empty list
    // from before.
    EXPECT_EQ(Support::thrownText([&] { Instances instances(file.path.c_str(), 1); }), tooMany);
    EXPECT_EQ(Support::readFile(file.path), listing({child.pid}));
    // Waits for the child's setup to end, which releases its lock before the destructor reaps it.
    ASSERT_TRUE(child.ready());
}

TEST(Instances, LimitIsASigned32BitNumberWidened)
{
    struct Case
    {
        const char *text;
        uint64_t limit;
    };
    // The text is read as a signed 32-bit number and then widened. "-1" and "4294967295" both have
    // all 32 bits set, so they become UINT64_MAX. "4294967297" keeps only its low bit, giving 1.
    // Leading digits count, so "5 processes" gives 5, while text without digits gives 0.
    const Case cases[] = {
        {"1", 1},
        {"0", 0},
        {"3", 3},
        {"-1", UINT64_MAX},
        {"-2", UINT64_MAX - 1},
        {"2147483647", INT32_MAX},
        {"4294967297", 1}, // 2^32 + 1 keeps its low 32 bits
        {"4294967295", UINT64_MAX},
        {"", 0},
        {"many", 0},
        {"5 processes", 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Instances::limit(c.text), c.limit);
    }
}
