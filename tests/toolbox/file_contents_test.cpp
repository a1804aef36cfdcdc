/*
 * Checks that FileContents returns a file's bytes whole, NUL bytes included, and "" for a missing
 * file.
 */
#include "toolbox/file_contents.h"

#include <gtest/gtest.h>

#include "support/fixtures/files.h"

using namespace Zorvane::Toolbox;
using Support::TempFile;

TEST(FileContents, WholeFileWithNulBytesOrEmpty)
{
    // The explicit length of 13 keeps the bytes after the first NUL.
    const std::string content("key\0with\0nul\n", 13);
    TempFile file(content);
    EXPECT_EQ(FileContents(file.path.c_str()).content(), content);
    EXPECT_EQ(FileContents((testing::TempDir() + "no/such/file").c_str()).content(), "");
}
