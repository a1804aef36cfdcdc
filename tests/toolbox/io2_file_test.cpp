/*
 * Tests Io2File, which points an existing descriptor at another file and puts it back on
 * destruction, and Stdio2File, which does the same for a stdio stream. Each test gives the
 * descriptor its own Target file and checks where writes land by reading the files back, compares
 * descriptors by device and inode, and counts the entries of /proc/self/fd to show that failures
 * and assign() leave no extra descriptor open.
 */
#include "toolbox/io2_file.h"

#include <cstdio>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/fixtures/files.h"
#include "support/fixtures/thrown.h"
#include "toolbox/stdio2_file.h"

using namespace Zorvane::Toolbox;
using Support::readFile;
using Support::TempDirectory;
using Support::thrownText;

namespace {

// the number of descriptors the process holds open
size_t openDescriptors()
{
    // The count includes "." and ".." and the descriptor opendir holds, the same extra on every
    // call, so differences between counts stay exact.
    size_t count = 0;
    DIR *directory = opendir("/proc/self/fd");
    if (!directory) return 0;
    while (readdir(directory)) ++count;
    closedir(directory);
    return count;
}

// the file a descriptor refers to, as device and inode
std::pair<dev_t, ino_t> identity(int fd)
{
    struct stat status
    {};
    // {0, 0} marks a descriptor fstat cannot describe.
    if (fstat(fd, &status) != 0) return {0, 0};
    return {status.st_dev, status.st_ino};
}

// A failed ASSERT here returns only from this helper; the test goes on.
void put(int fd, const std::string &text) { ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size())); }

// a descriptor of its own on a file of the directory, closed by the test
class Target
{
public:
    int fd;
    // O_APPEND lets several opens of one file add to it rather than overwrite.
    explicit Target(const std::string &path) : fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600)) {}
    ~Target() { close(fd); }
};

}

TEST(Io2File, RedirectsForItsLifetimeAndRestores)
{
    TempDirectory directory;
    Target original(directory.file("original"));
    directory.write("log", "kept\n");
    {
        // Opening "log" in the default mode appends: the text "kept" stays ahead of "appended".
        Io2File redirect(original.fd, directory.file("log").c_str());
        put(original.fd, "appended\n");
        // a second open moves the descriptor on; the destructor still goes
        // back to the first target
        EXPECT_TRUE(redirect.open(directory.file("second").c_str()));
        put(original.fd, "second\n");
    }
    put(original.fd, "original\n");
    EXPECT_EQ(readFile(directory.file("log")), "kept\nappended\n");
    EXPECT_EQ(readFile(directory.file("second")), "second\n");
    EXPECT_EQ(readFile(directory.file("original")), "original\n");
}

TEST(Io2File, OpenFlagsAndModes)
{
    TempDirectory directory;
    Target original(directory.file("original"));
    directory.write("existing", "old content");
    // A known umask of 022 makes the mode of "made" predictable below; the old mask comes back
    // after the block.
    const mode_t mask = umask(022);
    {
        Io2File redirect(original.fd);
        // without O_CREAT a missing file is not made and fd stays
        EXPECT_FALSE(redirect.open(directory.file("missing").c_str(), O_APPEND));
        EXPECT_FALSE(redirect.open(directory.file("missing").c_str(), O_APPEND, 0600));
        // A fresh Target on "original" gives the reference identity: the failed opens left fd
        // pointing there.
        EXPECT_EQ(identity(original.fd), identity(Target(directory.file("original")).fd));
        // O_TRUNC empties "existing", so only "new" remains in it.
        EXPECT_TRUE(redirect.open(directory.file("existing").c_str(), O_TRUNC));
        put(original.fd, "new");
        EXPECT_TRUE(redirect.open(directory.file("made").c_str()));
        // assign(-1) fails and returns false rather than throwing.
        EXPECT_FALSE(redirect.assign(-1));
    }
    umask(mask);
    EXPECT_EQ(readFile(directory.file("existing")), "new");
    struct stat status
    {};
    ASSERT_EQ(stat(directory.file("made").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    EXPECT_NE(access(directory.file("missing").c_str(), F_OK), 0);
}

TEST(Io2File, FailuresThrowAndLeaveNothingBehind)
{
    TempDirectory directory;
    Target original(directory.file("original"));
    const auto before = identity(original.fd);
    // Baseline taken after Target opened, so only descriptors the redirects add change the count.
    const size_t descriptors = openDescriptors();
    // A constructor that cannot open its file throws, and the checks below show it restored fd and
    // closed its saved duplicate first.
    EXPECT_EQ(thrownText([&] { Io2File redirect(original.fd, directory.file("no/such/dir/log").c_str()); }),
              "failed to open file");
    EXPECT_EQ(thrownText([&] { Io2File redirect(original.fd, directory.file("absent").c_str(), O_APPEND); }),
              "failed to open file");
    EXPECT_EQ(identity(original.fd), before);
    EXPECT_EQ(openDescriptors(), descriptors);
    // With -1 the first step, dup(), fails, whether or not a path follows.
    EXPECT_EQ(thrownText([] { Io2File redirect(-1); }), "dup() failure");
    EXPECT_EQ(thrownText([] { Io2File redirect(-1, "/dev/null"); }), "dup() failure");
}

TEST(Io2File, AssignTakesOverTheDescriptor)
{
    TempDirectory directory;
    Target original(directory.file("original"));
    const size_t descriptors = openDescriptors();
    {
        Io2File redirect(original.fd);
        int other = ::open(directory.file("other").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(other, 0);
        // assign() takes over other: the descriptor is closed once its file is moved onto
        // original.fd.
        EXPECT_TRUE(redirect.assign(other));
        // other is closed: only the saved duplicate is added
        EXPECT_EQ(openDescriptors(), descriptors + 1);
        put(original.fd, "through other");
    }
    // The destructor closes the saved duplicate, bringing the count back to the baseline.
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_EQ(readFile(directory.file("other")), "through other");
}

TEST(Stdio2File, BufferedTextGoesWhereItWasWritten)
{
    TempDirectory directory;
    const std::string before = directory.file("before");
    FILE *stream = fopen(before.c_str(), "w");
    ASSERT_NE(stream, nullptr);
    // fully buffered: nothing reaches a file until a flush
    setvbuf(stream, nullptr, _IOFBF, BUFSIZ);
    fputs("one ", stream);
    {
        Stdio2File redirect(stream, directory.file("during").c_str());
        fputs("two ", stream);
        EXPECT_TRUE(redirect.open(directory.file("later").c_str()));
        fputs("three ", stream);
    }
    fputs("four", stream);
    fclose(stream);
    // "one " and "four" reached "before", so the stream went back to its first file.
    EXPECT_EQ(readFile(before), "one four");
    EXPECT_EQ(readFile(directory.file("during")), "two ");
    EXPECT_EQ(readFile(directory.file("later")), "three ");
}

TEST(Stdio2File, StandardErrorIsRedirectedAndRestored)
{
    TempDirectory directory;
    // Identity of the real standard error, the reference for the restore checks.
    const auto before = identity(STDERR_FILENO);
    {
        Stdio2File redirect(stderr, directory.file("errors").c_str());
        fprintf(stderr, "an error line\n");
        EXPECT_NE(identity(STDERR_FILENO), before);
    }
    EXPECT_EQ(identity(STDERR_FILENO), before);
    EXPECT_EQ(readFile(directory.file("errors")), "an error line\n");
    // A redirect that fails to open throws and leaves standard error where it was.
    EXPECT_EQ(thrownText([&] { Stdio2File redirect(stderr, directory.file("no/dir").c_str()); }),
              "failed to open file");
    EXPECT_EQ(identity(STDERR_FILENO), before);
}
