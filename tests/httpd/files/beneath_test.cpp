/*
 * Checks three lookups of a relative path under a root directory opened with O_PATH, and the
 * naming of an open descriptor. Beneath::walk follows no link at all and refuses an escape with
 * EXDEV. Beneath::find resolves links whose targets stay inside the root. Beneath::open opens for
 * reading, refusing a link in last place with ELOOP and an escape through a middle link with
 * EXDEV. found turns each result into an inode, which is compared with lstat of the expected name,
 * and the count of open descriptors shows that nothing leaks.
 */
#include "httpd/files/beneath.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "httpd/files/file.h"
#include "support/fixtures/files.h"
#include "support/fixtures/open_descriptors.h"

using namespace Zorvane;

namespace {

class BeneathTest : public ::testing::Test
{
protected:
    Support::TempDirectory directory;
    std::string root;
    int rootfd = -1;

    void SetUp() override
    {
        root = directory.file("root");
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
        directory.write("root/page", "inside");
        directory.write("secret", "outside");
        ASSERT_EQ(symlink("page", (root + "/in").c_str()), 0);
        ASSERT_EQ(symlink((directory.path + "/secret").c_str(), (root + "/out").c_str()), 0);
        // sub/up points at the directory that holds the root, so sub/up/secret reaches the outside
        // file only through a link in the middle of the path.
        ASSERT_EQ(symlink(directory.path.c_str(), (root + "/sub/up").c_str()), 0);
        rootfd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(rootfd, 0);
    }

    void TearDown() override { ::close(rootfd); }

    /** the inode the lookup found, or 0 with the error */
    ino_t found(int descriptor, int &error) const
    {
        // errno is read before fstat or anything else can change it.
        error = descriptor < 0 ? errno : 0;
        if (descriptor < 0) return 0;
        const Httpd::Descriptor held(descriptor);
        struct stat status;
        return fstat(held.fd(), &status) == 0 ? status.st_ino : 0;
    }

    ino_t inode(const std::string &path) const
    {
        struct stat status;
        // lstat, not stat, so a link is compared as itself and not as its target.
        return lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
    }
};

TEST_F(BeneathTest, WalkStaysBeneathAndFollowsNoLink)
{
    struct Case
    {
        const char *path;
        const char *finds; // beneath the root; null when refused
        int error;
    };
    // An empty path or "." finds the root itself; "page/.." fails with ENOTDIR because page is a
    // file, and it never resolves back to the root.
    const Case cases[] = {
        {"page", "page", 0},
        {"", "", 0},
        {".", "", 0},
        {"sub/../page", "page", 0},
        {"./sub/.//../page", "page", 0},
        {"sub", "sub", 0},
        {"..", nullptr, EXDEV},
        {"../secret", nullptr, EXDEV},
        {"sub/../../secret", nullptr, EXDEV},
        {"in", nullptr, ELOOP},
        {"out", nullptr, ELOOP},
        {"sub/up/secret", nullptr, ELOOP},
        {"missing", nullptr, ENOENT},
        {"page/x", nullptr, ENOTDIR},
        {"page/..", nullptr, ENOTDIR},
    };
    const size_t held = Support::openDescriptors();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        int error = 0;
        const ino_t got = found(Httpd::Beneath::walk(rootfd, c.path), error);
        EXPECT_EQ(error, c.error);
        // A refused case expects inode 0, which found returns for any error.
        EXPECT_EQ(got, c.finds ? inode(root + "/" + c.finds) : 0);
        // the directories passed on the way are closed, refused or not
        EXPECT_EQ(Support::openDescriptors(), held);
    }
}

TEST_F(BeneathTest, KernelLookupRefusesEveryWayOut)
{
    struct Case
    {
        const char *path;
        const char *finds; // beneath the root; null when refused
    };
    // Unlike walk, find follows "in" to page, while "out" and "sub/up/secret" still fail because
    // their targets lie outside the root.
    const Case cases[] = {
        {"page", "page"}, {"sub/../page", "page"},    {"in", "page"},       {"../secret", nullptr},
        {"out", nullptr}, {"sub/up/secret", nullptr}, {"missing", nullptr}, {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        int error = 0;
        const ino_t got = found(Httpd::Beneath::find(rootfd, c.path), error);
        EXPECT_EQ(got, c.finds ? inode(root + "/" + c.finds) : 0);
        // Only whether an error occurred is checked here, not which one.
        EXPECT_EQ(error != 0, c.finds == nullptr);
    }
}

}

TEST_F(BeneathTest, OpenForReadingRefusesEveryWayOutAndALinkAtTheEnd)
{
    // sub/back points back to page through "..": a final link that stays inside the root, yet open
    // still refuses it.
    ASSERT_EQ(symlink("../page", (root + "/sub/back").c_str()), 0);
    ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0644), 0);
    struct Case
    {
        const char *path;
        const char *finds; // beneath the root; null when refused
        int error;
    };
    const Case cases[] = {
        {"page", "page", 0},
        {"sub/../page", "page", 0},
        {"sub", "sub", 0},
        // a FIFO is opened without waiting for a writer; the caller refuses its type
        {"pipe", "pipe", 0},
        // a link at the end is left to the lookup that tells its target's name
        {"in", nullptr, ELOOP},
        {"sub/back", nullptr, ELOOP},
        {"out", nullptr, ELOOP},
        {"sub/up/secret", nullptr, EXDEV},
        {"../secret", nullptr, EXDEV},
        {"missing", nullptr, ENOENT},
        {"page/x", nullptr, ENOTDIR},
    };
    const size_t held = Support::openDescriptors();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        int error = 0;
        const ino_t got = found(Httpd::Beneath::open(rootfd, c.path), error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(got, c.finds ? inode(root + "/" + c.finds) : 0);
        EXPECT_EQ(Support::openDescriptors(), held);
    }
    // what it opens, it opens for reading
    const Httpd::Descriptor page(Httpd::Beneath::open(rootfd, "page"));
    char text[16];
    // page holds the six bytes "inside", so a 16-byte read returns 6.
    EXPECT_EQ(::read(page.fd(), text, sizeof(text)), 6);
    EXPECT_EQ(Httpd::Beneath::name(page.fd()), root + "/page");
}
