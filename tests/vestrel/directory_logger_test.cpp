/*
 * Checks that a DirectoryLogger sends the global service log into a named file in a directory only
 * while the logger exists. It also checks that construction throws "failed to open" with the full
 * path when the directory is missing.
 */
#include "vestrel/directory_logger.h"

#include <gtest/gtest.h>

#include "support/fixtures/files.h"
#include "support/fixtures/thrown.h"
#include "vestrel/global_log.h"

TEST(DirectoryLogger, ServiceLogGoesToTheFileWhileItLives)
{
    Support::TempDirectory directory;
    {
        DirectoryLogger logger(directory.path, "vestrel.log");
        global::log.proxy(global::warning) << "written " << 42 << std::endl;
        global::log.flush();
    }
    global::log.proxy(global::info) << "not written" << std::endl;
    global::log.flush();
    std::string content = Support::readFile(directory.file("vestrel.log"));
    // Searching backwards from position 0 can only match at the very start, so this asserts the
    // file begins with the warning tag and leaves the rest of the bracketed prefix unchecked.
    EXPECT_EQ(content.rfind("[Warning]  [", 0), 0u) << content;
    EXPECT_NE(content.find("] written 42\n"), std::string::npos) << content;
    EXPECT_EQ(content.find("not written"), std::string::npos) << content;
}

TEST(DirectoryLogger, UnusableDirectoryFailsConstruction)
{
    Support::TempDirectory directory;
    std::string missing = directory.file("missing");
    EXPECT_EQ(Support::thrownText([&] { DirectoryLogger logger(missing, "vestrel.log"); }),
              "failed to open " + missing + "/vestrel.log");
}
