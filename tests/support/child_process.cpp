/*
 * Starts a program with fork and execve, with standard input on /dev/null and its output and
 * errors sent to two files of a temporary directory. A close-on-exec pipe tells the parent whether
 * the exec succeeded. The other methods poll that process: reap() records its status once in
 * _status, and running(), wait(), stop() and signal() all go through it. line() and waitForText()
 * reread the output files at each poll.
 */
#include "support/child_process.h"
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace Support {

namespace {

constexpr auto pollInterval = std::chrono::milliseconds(10);
constexpr int signalBase = 128;

using Clock = std::chrono::steady_clock;

}

ChildProcess::ChildProcess(const std::string &program, const std::vector<std::string> &arguments,
                           const Options &options)
{
    // everything the child needs is made before fork: after it, only async-signal-safe calls
    std::vector<std::string> texts{program};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    // These pointers point into texts and environment, which stay unchanged until execve, so the
    // pointers stay valid.
    for (std::string &text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment;
    auto named = [](const std::string &entry, const std::string &name) {
        // Matches only a whole name before '=': "HOME=/x" matches HOME, "HOMEDIR=/x" does not.
        return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
    };
    for (char **variable = environ; *variable; ++variable) {
        std::string entry = *variable;
        bool dropped = false;
        for (const std::string &name : options.unset) dropped = dropped || named(entry, name);
        for (const std::string &added : options.environment)
            dropped = dropped || named(entry, added.substr(0, added.find('=')));
        if (!dropped) environment.push_back(entry);
    }
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());
    std::vector<char *> envp;
    for (std::string &entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string out = _directory.file("stdout"), err = _directory.file("stderr");
    int report[2];
    // The write end closes itself when execve succeeds, so the parent's read sees end of file;
    // only a failure before or in execve writes an errno.
    if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("cannot run " + program + ": no pipe");
    _pid = fork();
    if (_pid < 0) {
        ::close(report[0]);
        ::close(report[1]);
        throw std::runtime_error("cannot run " + program + ": fork failed");
    }
    if (_pid == 0) {
        // a process group of its own, so a terminal's Ctrl-C reaches the test alone
        setpgid(0, 0);
        int input = ::open("/dev/null", O_RDONLY);
        int output = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int errors = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (input < 0 || output < 0 || errors < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 || dup2(errors, 2) < 0 ||
            (!options.directory.empty() && chdir(options.directory.c_str()) != 0)) {
            int error = errno;
            (void)!::write(report[1], &error, sizeof error);
            // _exit leaves the parent's buffers and exit handlers alone in the copied process.
            _exit(127);
        }
        // the test may ignore signals (SIGPIPE); the program starts with the defaults
        ::signal(SIGPIPE, SIG_DFL);
        execve(program.c_str(), argv.data(), envp.data());
        int error = errno;
        (void)!::write(report[1], &error, sizeof error);
        _exit(127);
    }
    ::close(report[1]);
    int error = 0;
    ssize_t got;
    // 0 bytes means the exec happened; more means the child sent its errno and exited with 127.
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {}
    ::close(report[0]);
    if (got > 0) {
        // The failed child has exited, so this blocking reap returns at once and leaves no zombie.
        reap(true);
        throw std::runtime_error("cannot run " + program + ": " + std::strerror(error));
    }
}

ChildProcess::~ChildProcess()
{
    // running() reaps a process that has already ended, so only a live one is killed here.
    if (running()) {
        ::kill(_pid, SIGKILL);
        reap(true);
    }
}

bool ChildProcess::reap(bool block)
{
    if (_status) return true;
    int status = 0;
    pid_t result;
    // With WNOHANG a child that still runs gives 0, and any result other than _pid counts as not
    // ended.
    while ((result = waitpid(_pid, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {}
    if (result != _pid) return false;
    // An exit with 3 gives 3; SIGKILL (9) gives 128 + 9 = 137, the convention shells use.
    _status = WIFEXITED(status) ? WEXITSTATUS(status) : signalBase + WTERMSIG(status);
    return true;
}

bool ChildProcess::running() { return !reap(false); }

bool ChildProcess::signal(int number)
{
    // A process already reaped is never signalled, so a reused pid cannot receive the signal.
    if (!running()) return false;
    ::kill(_pid, number);
    return true;
}

std::optional<std::string> ChildProcess::line(std::chrono::milliseconds limit)
{
    auto deadline = Clock::now() + limit;
    while (true) {
        // an ended process has written all it will: read once more after it ended
        bool ended = !running();
        auto text = output();
        // The search starts at _linesRead, so each line is handed out once; a partial last line
        // waits for its newline.
        auto end = text.find('\n', _linesRead);
        if (end != std::string::npos) {
            auto result = text.substr(_linesRead, end - _linesRead);
            _linesRead = end + 1;
            return result;
        }
        if (ended || Clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(pollInterval);
    }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit)
{
    auto deadline = Clock::now() + limit;
    while (!reap(false)) {
        if (Clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(pollInterval);
    }
    return _status;
}

int ChildProcess::stop(std::chrono::milliseconds limit)
{
    signal(SIGTERM);
    // The SIGTERM sent above has no effect when the process already ended, so wait() then returns
    // the stored status at once.
    if (auto status = wait(limit)) return *status;
    ::kill(_pid, SIGKILL);
    reap(true);
    return *_status;
}

bool ChildProcess::waitForText(const std::string &text, std::chrono::milliseconds limit) const
{
    auto deadline = Clock::now() + limit;
    while (output().find(text) == std::string::npos && errors().find(text) == std::string::npos) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(pollInterval);
    }
    return true;
}

}
