#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/resource.h>

namespace Bench {

/** what one wrk run gave: its requests per second and the CPU it used itself */
struct WrkRun
{
    double rate = 0;
    double cpuSeconds = 0;
};

/** children's user + system seconds so far (those reaped) */
inline double reapedChildrenCpuSeconds()
{
    struct rusage usage
    {};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval &time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/**
 *  wrk with the arguments (options and URL); rate 0 when wrk could not run.
 *  The client's CPU tells whether it had headroom: the servers under test
 *  must not be reaped while it runs, or their time is counted with it.
 */
inline WrkRun runWrk(const std::string &arguments)
{
    WrkRun run;
    const double before = reapedChildrenCpuSeconds();
    std::string command = "wrk " + arguments + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char line[512];
    while (fgets(line, sizeof(line), pipe))
        if (strncmp(line, "Requests/sec:", 13) == 0) run.rate = atof(line + 13);
    pclose(pipe);
    run.cpuSeconds = reapedChildrenCpuSeconds() - before;
    return run;
}

/** wrk's requests per second with the arguments (options and URL), 0 when wrk could not run */
inline double wrkRequestsPerSecond(const std::string &arguments) { return runWrk(arguments).rate; }

}
