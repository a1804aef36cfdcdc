#pragma once
#include <cstdio>
#include <string>

namespace Support {

/** the standard output of a shell command (empty when it cannot start) */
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

}
