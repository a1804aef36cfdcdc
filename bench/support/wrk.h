#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Bench {

/** wrk's requests per second with the arguments (options and URL), 0 when wrk could not run */
inline double wrkRequestsPerSecond(const std::string &arguments)
{
    std::string command = "wrk " + arguments + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return 0;
    char line[512];
    double result = 0;
    while (fgets(line, sizeof(line), pipe))
        if (strncmp(line, "Requests/sec:", 13) == 0) result = atof(line + 13);
    pclose(pipe);
    return result;
}

}
