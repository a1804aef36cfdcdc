#pragma once
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "../amqp/settings.h"

// The command line and the ending of the programs of this folder.
namespace Bench {

/** calls take(name, value) for each "--name value" pair of the command line; a name without value is a UsageError */
template <typename Take> void eachOption(int argc, char *argv[], Take take)
{
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if (i + 1 >= argc) throw UsageError(name + " needs a value");
        take(name, argv[i + 1]);
    }
}

/**
 *  The whole of main: runs the body, which gives the exit status. A bad
 *  command line prints the usage (the options after the program's name)
 *  and gives 2, any other failure prints one line and gives 1.
 */
template <typename Body> int runMain(const char *program, const char *usage, Body body)
{
    try {
        return body();
    } catch (const UsageError &error) {
        std::fprintf(stderr, "%s: %s\nusage: %s %s\n", program, error.what(), program, usage);
        return 2;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s: %s\n", program, error.what());
        return EXIT_FAILURE;
    }
}

}
