#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include "support/command.h"
#include <sys/stat.h>
#include <unistd.h>

// a fresh directory in the test's temporary directory, removed with its files
class TempDirectory
{
public:
    std::string path;
    TempDirectory()
    {
        path = testing::TempDir() + "zorvane_log_XXXXXX";
        EXPECT_NE(mkdtemp(path.data()), nullptr);
    }
    ~TempDirectory() { std::filesystem::remove_all(path); }

    std::string file(const std::string &name) const { return path + "/" + name; }

    // the names of the entries
    std::set<std::string> names() const
    {
        std::set<std::string> result;
        for (const auto &entry : std::filesystem::directory_iterator(path)) result.insert(entry.path().filename());
        return result;
    }

    void write(const std::string &name, const std::string &content) const
    {
        std::ofstream(file(name), std::ios::binary) << content;
    }
};

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

using Support::command;

inline bool gzipValid(const std::string &path) { return command("gzip -t '" + path + "' 2>&1 && echo ok") == "ok\n"; }

inline std::string gunzip(const std::string &path) { return command("gzip -dc '" + path + "'"); }

// a directory where no entry can be made, renamed or removed: immutable for
// root, without write permission for others; false when that is impossible
inline bool makeReadOnly(const std::string &path, bool on)
{
    if (geteuid() == 0) return std::system(("chattr " + std::string(on ? "+i" : "-i") + " '" + path + "' 2>/dev/null").c_str()) == 0;
    return chmod(path.c_str(), on ? 0555 : 0755) == 0;
}
