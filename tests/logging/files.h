#pragma once
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "support/fixtures/command.h"
#include "support/fixtures/files.h"

using Support::command;
using Support::readFile;
using Support::TempDirectory;

inline bool gzipValid(const std::string &path) { return command("gzip -t '" + path + "' 2>&1 && echo ok") == "ok\n"; }

inline std::string gunzip(const std::string &path) { return command("gzip -dc '" + path + "'"); }

// a directory where no entry can be made, renamed or removed: immutable for
// root, without write permission for others; false when that is impossible
inline bool makeReadOnly(const std::string &path, bool on)
{
    if (geteuid() == 0)
        return std::system(("chattr " + std::string(on ? "+i" : "-i") + " '" + path + "' 2>/dev/null").c_str()) == 0;
    return chmod(path.c_str(), on ? 0555 : 0755) == 0;
}
