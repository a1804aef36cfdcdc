#pragma once
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

// a file in the test's temporary directory, removed when the object goes
class TempPath
{
public:
    std::string path;
    explicit TempPath(const char *name) : path(testing::TempDir() + name + std::to_string(getpid())) {}
    ~TempPath() { std::remove(path.c_str()); }
};

// the standard output of a shell command
inline std::string command(const std::string &line)
{
    std::string output;
    FILE *pipe = popen(line.c_str(), "r");
    if (!pipe) return output;
    char block[65536];
    size_t read;
    while ((read = fread(block, 1, sizeof(block), pipe)) > 0) output.append(block, read);
    pclose(pipe);
    return output;
}
