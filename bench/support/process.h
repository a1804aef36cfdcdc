#pragma once
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <sys/types.h>
#include <unistd.h>

// What /proc tells about another process: its CPU time and its memory.
namespace Bench {

/** user + system seconds of one process (its children not counted) */
inline double processCpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    // after the name: state is field 3, utime 14 and stime 15
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) utime = std::stoul(field);
        if (index == 15) stime = std::stoul(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

/** a "Name: <n> kB" line of /proc/<pid>/status (VmRSS, VmHWM), 0 when there is none */
inline size_t processStatusKiB(pid_t pid, const char *name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string prefix = std::string(name) + ":";
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0) return std::stoul(line.substr(prefix.size()));
    return 0;
}

}
