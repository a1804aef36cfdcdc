/*
 * Creates temporary files and directories under testing::TempDir() with mkstemp and mkdtemp names
 * and removes them in the destructors. readFile and writeFile read and write whole files. Setup
 * failures are reported with ADD_FAILURE, which marks the test failed but lets it go on.
 */
#include "support/files.h"
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <unistd.h>

namespace Support {

TempFile::TempFile(const std::string &content) : path(testing::TempDir() + "zorvane_XXXXXX")
{
    // mkstemp replaces the XXXXXX in place, so path ends up holding the name actually created.
    int fd = mkstemp(path.data());
    if (fd < 0) {
        ADD_FAILURE() << "cannot make a temporary file in " << testing::TempDir();
        return;
    }
    // Only the name is kept; writeFile opens the file again to fill it.
    close(fd);
    writeFile(path, content);
}

TempFile::~TempFile() { unlink(path.c_str()); }

TempDirectory::TempDirectory() : path(testing::TempDir() + "zorvane_XXXXXX")
{
    if (mkdtemp(path.data()) == nullptr) ADD_FAILURE() << "cannot make a temporary directory in " << testing::TempDir();
}

TempDirectory::~TempDirectory()
{
    std::error_code ignored;
    // The error_code overload reports failure through ignored instead of throwing, so the
    // destructor cannot throw.
    std::filesystem::remove_all(path, ignored);
}

std::set<std::string> TempDirectory::names() const
{
    std::set<std::string> result;
    // This lists only the top level and keeps bare file names, not full paths.
    for (const auto &entry : std::filesystem::directory_iterator(path)) result.insert(entry.path().filename());
    return result;
}

void TempDirectory::write(const std::string &name, const std::string &content) const { writeFile(file(name), content); }

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    // For a file that could not be opened this inserts nothing, and the result is empty.
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // The file is closed before the check, so an error while flushing the last bytes also fails
    // the test.
    out.close();
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

}
