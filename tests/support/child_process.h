#pragma once
#include <sys/types.h>
#include <chrono>
#include <optional>
#include <string>
#include <vector>
#include "support/files.h"

namespace Support {

/**
 *  A program that a test runs in a process of its own, as a user would
 *  start it (fork and exec, no shell): its standard output and standard
 *  error go to files of a temporary directory and can be read at any time;
 *  its standard input is /dev/null. The destructor kills a process that
 *  still runs (SIGKILL) and reaps it, so a failed test leaves nothing
 *  behind. Operations are for the test's thread.
 */
class ChildProcess
{
public:
    struct Options
    {
        /** "NAME=value" entries added to the test's environment (replacing a variable of that name) */
        std::vector<std::string> environment;
        /** names of variables taken out of the environment */
        std::vector<std::string> unset;
        /** the working directory; empty: the test's */
        std::string directory;
    };

    /** starts the program (a path) with the arguments; throws std::runtime_error when it cannot be run */
    ChildProcess(const std::string &program, const std::vector<std::string> &arguments, const Options &options);
    ChildProcess(const std::string &program, const std::vector<std::string> &arguments = {})
        : ChildProcess(program, arguments, Options{})
    {}
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ~ChildProcess();

    pid_t pid() const { return _pid; }

    /** whether the process still runs (an ended one is reaped here) */
    bool running();

    /** sends the signal while the process runs; false when it has ended */
    bool signal(int number);

    /**
     *  Waits until the process ended and gives its exit status (0 to 255),
     *  or 128 + the signal's number when a signal ended it; nothing when
     *  the time ran out first.
     */
    std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(10));

    /** TERM, then KILL when it has not ended within the limit; the exit status as wait() gives it */
    int stop(std::chrono::milliseconds limit = std::chrono::seconds(10));

    /** what the process wrote so far to standard output and to standard error */
    std::string output() const { return readFile(_directory.file("stdout")); }
    std::string errors() const { return readFile(_directory.file("stderr")); }

    /**
     *  The next whole line of standard output, without its newline, in the
     *  order written; nothing when the process ended without writing another
     *  one or the time ran out first.
     */
    std::optional<std::string> line(std::chrono::milliseconds limit);

    /** waits until the text appears in standard output or standard error; false when the time ran out */
    bool waitForText(const std::string &text, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    TempDirectory _directory;
    pid_t _pid = -1;
    std::optional<int> _status;
    // how much of standard output line() has handed out
    size_t _linesRead = 0;

    bool reap(bool block);
};

}
