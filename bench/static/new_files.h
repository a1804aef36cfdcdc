#pragma once
#include <cstdint>
#include <string>

namespace Bench {

/** what clients asking for files nobody asked for before meet */
struct NewFiles
{
    /** answers 200 per second, all clients together */
    double answered = 0;

    /** answers other than 200, and exchanges that failed */
    double refused = 0;

    /** answers 200 in all */
    double total = 0;

    /** the server's CPU (user and system, every thread) per answer 200, in microseconds */
    double cpuUs = 0;

    /** one request's time from request to whole answer, in milliseconds */
    double medianMs = 0, maxMs = 0;
};

/** count files of 1 KiB, each of another content, named <directory>/new-<n><suffix> */
void newFiles(const std::string &directory, const std::string &suffix, int count);

/**
 *  clients keep-alive clients ask for <prefix>/new-<n><suffix>, each number
 *  once, each client one request after the other, for the seconds or until
 *  the count is used up.
 */
NewFiles floodOfNewFiles(uint16_t port, const std::string &prefix, const std::string &suffix, int clients, int seconds,
                         int count);

/**
 *  holders clients ask for <prefix>/large-<n>.bin, distinct files, and read
 *  nothing; meanwhile one client asks for <prefix>/new-<n><suffix> every
 *  interval for the seconds, each on a connection of its own.
 */
NewFiles newFilesBesideLargeOnes(uint16_t port, const std::string &prefix, const std::string &suffix, int holders,
                                 int seconds, double interval);

}
