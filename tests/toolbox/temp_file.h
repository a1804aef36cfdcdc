#pragma once
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

// a file with the given content in the test's temporary directory, removed
// when the object goes
class TempFile
{
public:
    std::string path;
    explicit TempFile(const std::string &content)
    {
        path = testing::TempDir() + "zorvane_XXXXXX";
        int fd = mkstemp(path.data());
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close(fd);
    }
    ~TempFile() { unlink(path.c_str()); }
};
