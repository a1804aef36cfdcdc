#pragma once
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include "support/command.h"
#include <unistd.h>

// a file in the test's temporary directory, removed when the object goes
class TempPath
{
public:
    std::string path;
    explicit TempPath(const char *name) : path(testing::TempDir() + name + std::to_string(getpid())) {}
    ~TempPath() { std::remove(path.c_str()); }
};

using Support::command;
