#include "vestrel/exclusive_file.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/fixtures/files.h"
#include "support/fixtures/thrown.h"
#include "vestrel/instances.h"

namespace {

constexpr uid_t nobody = 65534;

}

// whatever stands at the lock path and is not a regular file of this user
// is refused, and nothing it leads to is created, read or rewritten
TEST(ExclusiveFile, RefusesWhatIsNotOwnRegularFile)
{
    struct Case
    {
        const char *name;
        // makes the entry at `path`; `target` is a spare path beside it
        std::function<void(const std::string &path, const std::string &target)> make;
        // the content the target must still have afterwards, or null when it must not exist
        const char *target;
    };
    const Case cases[] = {
        {"link to a regular file",
         [](const std::string &path, const std::string &target) {
             Support::writeFile(target, "precious\n");
             ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
         },
         "precious\n"},
        {"dangling link",
         [](const std::string &path, const std::string &target) {
             ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
         },
         nullptr},
        {"directory", [](const std::string &path, const std::string &) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); },
         nullptr},
        {"fifo", [](const std::string &path, const std::string &) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         nullptr},
        {"file of another user",
         [](const std::string &path, const std::string &) {
             Support::writeFile(path, "");
             ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
         },
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "file of another user" && ::geteuid() != 0) continue;
        Support::TempDirectory directory;
        std::string path = directory.file("vestrel.lock");
        std::string target = directory.file("target");
        c.make(path, target);
        EXPECT_EQ(Support::thrownText([&] { ExclusiveFile file(path.c_str()); }), "failed to open " + path);
        EXPECT_EQ(Support::thrownText([&] { Instances instances(path.c_str(), 1); }), "failed to open " + path);
        struct stat status;
        if (c.target) EXPECT_EQ(Support::readFile(target), c.target);
        else EXPECT_NE(::lstat(target.c_str(), &status), 0);
    }
}

TEST(ExclusiveFile, OpensWithoutTruncating)
{
    Support::TempFile file("12\n34\n");
    {
        ExclusiveFile locked(file.path.c_str());
        char buffer[8] = {};
        EXPECT_EQ(std::fread(buffer, 1, sizeof(buffer) - 1, locked.file()), 6u);
        EXPECT_STREQ(buffer, "12\n34\n");
    }
    EXPECT_EQ(Support::readFile(file.path), "12\n34\n");
}

TEST(ExclusiveFile, GivingBackThroughALinkLeavesTheTargetUntouched)
{
    Support::TempDirectory directory;
    std::string path = directory.file("vestrel.lock");
    std::string target = directory.file("target");
    auto instances = std::make_unique<Instances>(path.c_str(), 1);
    // the lock path is swapped for a link to a file that holds the own id
    std::string content = std::to_string(::getpid()) + "\n";
    Support::writeFile(target, content);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    EXPECT_NO_THROW(instances.reset());
    EXPECT_EQ(Support::readFile(target), content);
}
