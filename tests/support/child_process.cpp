#include "support/child_process.h"
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace Support {

namespace {

constexpr auto pace = std::chrono::milliseconds(10);

void closeDescriptor(int &descriptor)
{
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
}

}

ChildProcess::ChildProcess(const std::vector<std::string> &argv)
{
    if (argv.empty()) throw std::runtime_error("no program to start");
    int output[2], error[2];
    if (pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error(strerror(errno));
    if (pipe2(error, O_CLOEXEC) != 0) {
        ::close(output[0]);
        ::close(output[1]);
        throw std::runtime_error(strerror(errno));
    }
    std::vector<char *> arguments;
    for (auto &argument : argv) arguments.push_back(const_cast<char *>(argument.c_str()));
    arguments.push_back(nullptr);
    _pid = fork();
    if (_pid == 0) {
        dup2(output[1], STDOUT_FILENO);
        dup2(error[1], STDERR_FILENO);
        // the test program may ignore signals; the child starts with the defaults
        ::signal(SIGPIPE, SIG_DFL);
        execv(arguments[0], arguments.data());
        _exit(127);
    }
    ::close(output[1]);
    ::close(error[1]);
    if (_pid < 0) {
        ::close(output[0]);
        ::close(error[0]);
        throw std::runtime_error(strerror(errno));
    }
    _output = output[0];
    _error = error[0];
    fcntl(_output, F_SETFL, O_NONBLOCK);
    fcntl(_error, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess()
{
    if (_pid > 0 && !_status) {
        ::kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
    }
    closeDescriptor(_output);
    closeDescriptor(_error);
}

bool ChildProcess::signal(int number) { return running() && ::kill(_pid, number) == 0; }

bool ChildProcess::drain(int &descriptor, std::string &into)
{
    if (descriptor < 0) return false;
    char block[4096];
    while (true) {
        ssize_t result = ::read(descriptor, block, sizeof block);
        if (result > 0) {
            into.append(block, size_t(result));
            continue;
        }
        if (result < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        closeDescriptor(descriptor);
        return false;
    }
}

std::optional<std::string> ChildProcess::line(std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        size_t end = _lines.find('\n');
        if (end != std::string::npos) {
            std::string line = _lines.substr(0, end);
            _lines.erase(0, end + 1);
            return line;
        }
        drain(_error, _errors);
        if (!drain(_output, _lines) && _lines.find('\n') == std::string::npos) return std::nullopt;
        if (_lines.find('\n') != std::string::npos) continue;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::nullopt;
        pollfd descriptor{_output, POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        poll(&descriptor, 1, int(std::min(left, pace * 10).count()) + 1);
    }
}

bool ChildProcess::running()
{
    if (_status) return false;
    int status = 0;
    if (waitpid(_pid, &status, WNOHANG) != _pid) return true;
    _status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
        drain(_error, _errors);
        drain(_output, _lines);
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(pace);
    }
    errors();
    return _status;
}

const std::string &ChildProcess::errors()
{
    drain(_error, _errors);
    return _errors;
}

}
