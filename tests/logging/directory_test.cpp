#include "logging/directory.h"

#include <fstream>
#include <functional>
#include <type_traits>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include "files.h"
#include "line_check.h"
#include "logging/directory_files.h"
#include "logging/log.h"
#include "logging/rotator.h"
#include "support/fixtures/thrown.h"

using namespace Zorvane::Logging;

namespace {

// bytes of a written line besides its text
constexpr size_t overhead = 34;
// room for one line of a short text, not for two
constexpr size_t oneLine = 50;

using Support::thrownText;

// the texts of the lines of a log file, without tag and time
std::vector<std::string> texts(const std::string &content)
{
    std::vector<std::string> result;
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) result.push_back(line.size() >= overhead - 1 ? line.substr(overhead - 1) : line);
    return result;
}

// writes lines through a log into a directory and waits until they are written
void logLines(Log &log, const std::vector<std::string> &lines)
{
    for (const auto &line : lines) log.proxy(1) << line;
    log.flush();
}

}

TEST(Directory, ConstructionErrors)
{
    Log log;
    EXPECT_EQ(thrownText([&] { Directory(log, "no-separator", nullptr); }),
              "invalid path: no separator between dir and file found");
    TempDirectory dir;
    EXPECT_EQ(thrownText([&] { Directory(log, dir.file("missing/x.log").c_str(), nullptr); }),
              "failed to open " + dir.file("missing/x.log"));
    // a log path that is a symbolic link is refused, and its target untouched
    dir.write("target", "keep");
    ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("x.log").c_str()), 0);
    EXPECT_EQ(thrownText([&] { Directory(log, dir.path, "x.log", nullptr); }),
              "failed to open " + dir.file("x.log") + ": it is a symbolic link");
    EXPECT_EQ(readFile(dir.file("target")), "keep");
}

TEST(Directory, NewFileHasMode0640AndTheLineFormat)
{
    TempDirectory dir;
    umask(0);
    {
        Log log;
        Directory directory(log, dir.file("x.log").c_str(), nullptr);
        logLines(log, {"hello"});
    }
    umask(022);
    struct stat status;
    ASSERT_EQ(stat(dir.file("x.log").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    std::string content = readFile(dir.file("x.log"));
    ASSERT_FALSE(content.empty());
    EXPECT_EQ(content.substr(0, 11), "[Warning]  ");
    EXPECT_EQ(content.back(), '\n');
    EXPECT_EQ(lineText(content.substr(0, content.size() - 1)), "hello");
}

TEST(Directory, FileMayReachExactlyTheMaximum)
{
    TempDirectory dir;
    // two lines of 10-byte texts fill 88 bytes exactly
    MaxSizeRotator size(2 * (overhead + 10));
    {
        Log log;
        Directory directory(log, dir.path, "x.log", &size);
        logLines(log, {"0123456789", "0123456789", "third"});
    }
    EXPECT_EQ(texts(readFile(dir.file("x.log.1"))), (std::vector<std::string>{"0123456789", "0123456789"}));
    EXPECT_EQ(texts(readFile(dir.file("x.log"))), std::vector<std::string>{"third"});
}

TEST(Directory, LongLineGetsAFileOfItsOwn)
{
    TempDirectory dir;
    MaxSizeRotator size(60);
    {
        Log log;
        Directory directory(log, dir.path, "x.log", &size);
        logLines(log, {"a", std::string(100, 'l'), "b"});
    }
    EXPECT_EQ(texts(readFile(dir.file("x.log.2"))), std::vector<std::string>{"a"});
    EXPECT_EQ(texts(readFile(dir.file("x.log.1"))), std::vector<std::string>{std::string(100, 'l')});
    EXPECT_EQ(texts(readFile(dir.file("x.log"))), std::vector<std::string>{"b"});
}

TEST(Directory, CompressionClosesGapsAndLeavesStrangersAlone)
{
    TempDirectory dir;
    dir.write("x.log", "current\n");
    dir.write("x.log.1.gz", "one");
    dir.write("x.log.7.gz", "seven");
    // none of these is the log's history
    const std::set<std::string> strangers = {"x.log-old", "x.log.bak", "x.log.1.tmp",
                                             "x.log.gz",  "x.logs.1",  "y.log.1"};
    for (const auto &name : strangers) dir.write(name, name);
    ASSERT_EQ(symlink("x.log.1.gz", dir.file("x.log.9").c_str()), 0);
    MaxSizeRotator size(oneLine);
    CompressionRotator compression(&size);
    {
        Log log;
        Directory directory(log, dir.path, "x.log", &compression);
        // the file counts as empty for the first line; the second rotates
        logLines(log, {"first", "second"});
    }
    EXPECT_EQ(readFile(dir.file("x.log.3.gz")), "seven");
    EXPECT_EQ(readFile(dir.file("x.log.2.gz")), "one");
    ASSERT_TRUE(gzipValid(dir.file("x.log.1.gz")));
    std::string old = gunzip(dir.file("x.log.1.gz"));
    EXPECT_EQ(old.substr(0, 8), "current\n");
    EXPECT_EQ(texts(old.substr(8)), std::vector<std::string>{"first"});
    EXPECT_EQ(texts(readFile(dir.file("x.log"))), std::vector<std::string>{"second"});
    for (const auto &name : strangers) EXPECT_EQ(readFile(dir.file(name)), name);
    struct stat status;
    ASSERT_EQ(lstat(dir.file("x.log.9").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    ASSERT_EQ(stat(dir.file("x.log.1.gz").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
}

TEST(Directory, LimitRemovesEveryFileFromTheLimitOn)
{
    TempDirectory dir;
    for (int i = 1; i <= 4; ++i) dir.write("x.log." + std::to_string(i), std::to_string(i));
    MaxSizeRotator size(1);
    LimitedRotator limit(2, &size);
    {
        Log log;
        Directory directory(log, dir.path, "x.log", &limit);
        logLines(log, {"a"});
    }
    EXPECT_EQ(dir.names(), (std::set<std::string>{"x.log", "x.log.1", "x.log.2"}));
    EXPECT_EQ(readFile(dir.file("x.log.1")), "");
    EXPECT_EQ(readFile(dir.file("x.log.2")), "1");
}

TEST(Directory, NoRotatorNeverRotates)
{
    TempDirectory dir;
    {
        Log log;
        Directory directory(log, dir.path, std::string("x.log"), nullptr);
        logLines(log, std::vector<std::string>(50, std::string(100, 'x')));
    }
    EXPECT_EQ(dir.names(), std::set<std::string>{"x.log"});
}

// a move that would replace a file fails, and the line stays in the current file
TEST(Directory, NoFileIsOverwritten)
{
    TempDirectory dir;
    dir.write("x.log.1", "older");
    // not history (a symbolic link), but it holds the name the older file needs
    ASSERT_EQ(symlink("elsewhere", dir.file("x.log.2").c_str()), 0);
    MaxSizeRotator size(1);
    {
        Log log;
        Directory directory(log, dir.path, "x.log", &size);
        logLines(log, {"a", "b", "c"});
    }
    EXPECT_EQ(readFile(dir.file("x.log.1")), "older");
    char target[32] = {};
    ASSERT_GT(readlink(dir.file("x.log.2").c_str(), target, sizeof(target) - 1), 0);
    EXPECT_STREQ(target, "elsewhere");
    EXPECT_EQ(texts(readFile(dir.file("x.log"))), (std::vector<std::string>{"a", "b", "c"}));
}

// a failed compression keeps the source, removes its partial copy, and the
// retries never push the older files over the limit
TEST(Directory, ReadOnlyTargetLosesNothingAndRotationResumes)
{
    TempDirectory dir;
    dir.write("x.log.1.gz", "one");
    MaxSizeRotator size(oneLine);
    LimitedRotator limit(2, &size);
    CompressionRotator compression(&limit);
    Log log;
    Directory directory(log, dir.path, "x.log", &compression);
    logLines(log, {"a"});
    if (!makeReadOnly(dir.path, true)) GTEST_SKIP() << "cannot make a read-only directory";
    logLines(log, {"b", "c", "d"});
    makeReadOnly(dir.path, false);
    EXPECT_EQ(dir.names(), (std::set<std::string>{"x.log", "x.log.1.gz"}));
    EXPECT_EQ(texts(readFile(dir.file("x.log"))), (std::vector<std::string>{"a", "b", "c", "d"}));
    logLines(log, {"e"});
    EXPECT_EQ(dir.names(), (std::set<std::string>{"x.log", "x.log.1.gz", "x.log.2.gz"}));
    EXPECT_EQ(texts(gunzip(dir.file("x.log.1.gz"))), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(readFile(dir.file("x.log.2.gz")), "one");
}

// only the .gz cannot be made: the older files moved once, and the retries
// that follow move nothing more
TEST(Directory, FailedCompressionRetriesWithoutMovingOlderFilesAgain)
{
    TempDirectory dir;
    dir.write("x.log.1.gz", "one");
    dir.write("x.log.2.gz", "two");
    MaxSizeRotator size(oneLine);
    LimitedRotator limit(3, &size);
    CompressionRotator compression(&limit);
    Log log;
    Directory directory(log, dir.path, "x.log", &compression);
    logLines(log, {"a"});
    // the current file cannot be read: compression fails on every retry
    ASSERT_EQ(rename(dir.file("x.log").c_str(), dir.file("x.log.keep").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("x.log").c_str(), 0755), 0);
    logLines(log, {"b", "c", "d"});
    EXPECT_EQ(readFile(dir.file("x.log.2.gz")), "one");
    EXPECT_EQ(readFile(dir.file("x.log.3.gz")), "two");
    EXPECT_FALSE(dir.names().count("x.log.1.gz"));
}

namespace {

// a policy that finds every file full and fails every move with an exception
class ThrowingRotator : public Rotator
{
public:
    bool usable(const Directory::File &, size_t) override { return false; }
    bool move(Directory::File &) override { throw std::runtime_error("rotation failed"); }
};

}

TEST(Directory, ExceptionOfARotationStaysInTheLogThread)
{
    TempDirectory dir;
    dir.write("x.log.1", "older");
    ThrowingRotator rotator;
    {
        Log log;
        Directory directory(log, dir.path, "x.log", &rotator);
        logLines(log, {"a", "b"});
    }
    EXPECT_EQ(texts(readFile(dir.file("x.log"))), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(readFile(dir.file("x.log.1")), "older");
}

// the log file is a regular file of our own: a FIFO, a directory or a device
// planted at the path, or a file of another user, is refused at start, and
// opening never blocks (a FIFO without a reader would hold the open forever)
TEST(Directory, OnlyARegularFileOfOurOwnIsOpened)
{
    constexpr uid_t otherUser = 65534;
    struct Case
    {
        const char *what;
        // plants the thing at the path; a descriptor it opened goes to keep
        std::function<bool(const std::string &path, int &keep)> plant;
    };
    const Case cases[] = {
        {"a FIFO with a reader",
         [](const std::string &path, int &keep) {
             // with the read end open, the write end would open at once
             return mkfifo(path.c_str(), 0600) == 0 && (keep = open(path.c_str(), O_RDONLY | O_NONBLOCK)) >= 0;
         }},
        {"a FIFO without a reader", [](const std::string &path, int &) { return mkfifo(path.c_str(), 0600) == 0; }},
        {"a directory", [](const std::string &path, int &) { return mkdir(path.c_str(), 0700) == 0; }},
        {"a device",
         [](const std::string &path, int &) { return mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }},
        {"a file of another user",
         [](const std::string &path, int &) {
             std::ofstream(path) << "theirs";
             return chown(path.c_str(), otherUser, otherUser) == 0;
         }},
    };
    Log log;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDirectory dir;
        int keep = -1;
        if (!c.plant(dir.file("x.log"), keep)) {
            // devices and other users' files need root
            if (geteuid() == 0) ADD_FAILURE() << "cannot plant " << c.what;
            continue;
        }
        EXPECT_EQ(thrownText([&] { Directory(log, dir.path, "x.log", nullptr); }),
                  "failed to open " + dir.file("x.log"));
        if (keep >= 0) close(keep);
    }
}

namespace {

// answers usable with a fixed value and counts the questions
class Answering : public Rotator
{
public:
    bool answer;
    int asked = 0;
    explicit Answering(bool answer) : answer(answer) {}
    bool usable(const Directory::File &, size_t) override
    {
        ++asked;
        return answer;
    }
};

}

// every rotator takes its own value first and the next rotator second; the
// other order does not compile
TEST(Rotator, OwnValueFirstThenTheNextRotator)
{
    static_assert(std::is_constructible_v<MaxSizeRotator, size_t, Rotator *>);
    static_assert(!std::is_constructible_v<MaxSizeRotator, Rotator *, size_t>);
    static_assert(std::is_constructible_v<LimitedRotator, size_t, Rotator *>);
    static_assert(!std::is_constructible_v<LimitedRotator, Rotator *, size_t>);

    struct Case
    {
        size_t size;
        bool next;
        bool expected;
        int asked;
    };
    const Case cases[] = {
        // within the maximum the next rotator answers
        {90, true, true, 1},
        {100, false, false, 1},
        // past it the file is full and the next rotator is not asked
        {101, true, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        Answering next(c.next);
        MaxSizeRotator size(100, &next);
        CurrentDirectoryFile file(nullptr, c.size - 10, 0);
        EXPECT_EQ(size.usable(file, 10), c.expected);
        EXPECT_EQ(next.asked, c.asked);
    }
}
