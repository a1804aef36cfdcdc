#pragma once
#include <cstddef>
#include <fstream>
#include <string>

namespace Support {

/** the resident memory of this process in KiB (VmRSS), 0 when it cannot be read */
inline size_t residentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
    return 0;
}

}
