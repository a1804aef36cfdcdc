#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Support {

/**
 *  A program started for a test, with its standard output and standard
 *  error read through pipes. The destructor kills (SIGKILL) and reaps a
 *  child that is still running, so a failing test leaves nothing behind.
 */
class ChildProcess
{
public:
    /** starts argv[0] with the arguments; throws std::runtime_error when it cannot */
    explicit ChildProcess(const std::vector<std::string> &argv);
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ~ChildProcess();

    pid_t pid() const { return _pid; }

    /** sends a signal; false when the child is gone */
    bool signal(int number);

    /** the next line of standard output without its newline; none at its end or after the limit */
    std::optional<std::string> line(std::chrono::milliseconds limit);

    /**
     *  Waits for the child to end: its exit status, or 128 + the signal
     *  that ended it; none when it still runs after the limit.
     */
    std::optional<int> wait(std::chrono::milliseconds limit);

    /** whether the child still runs */
    bool running();

    /** what the child wrote to standard error so far (all of it once it ended) */
    const std::string &errors();

private:
    // reads what the pipe holds now; false at its end
    static bool drain(int &descriptor, std::string &into);

    pid_t _pid = -1;
    int _output = -1;
    int _error = -1;
    std::optional<int> _status;
    std::string _lines;
    std::string _errors;
};

}
