#pragma once
#include <csignal>
#include <functional>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

/**
 *  A forked child process for tests of what processes share. The child
 *  runs `setup`, reports that it is ready, then waits until the parent
 *  releases it (or ends), runs `teardown` and exits. The parent may also
 *  kill it outright, as a crash would end it.
 */
class ForkedChild
{
private:
    int _ready[2] = {-1, -1};
    int _release[2] = {-1, -1};
    bool _waited = false;

public:
    pid_t pid = -1;

    ForkedChild(
        const std::function<void()> &setup, const std::function<void()> &teardown = [] {})
    {
        if (::pipe(_ready) != 0 || ::pipe(_release) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(_ready[0]);
            ::close(_release[1]);
            setup();
            char byte = 1;
            if (::write(_ready[1], &byte, 1) != 1) ::_exit(2);
            while (::read(_release[0], &byte, 1) > 0) {}
            teardown();
            ::_exit(0);
        }
        ::close(_ready[1]);
        ::close(_release[0]);
        _ready[1] = _release[0] = -1;
    }
    ForkedChild(const ForkedChild &) = delete;
    ForkedChild &operator=(const ForkedChild &) = delete;
    ~ForkedChild()
    {
        finish();
        if (_ready[0] >= 0) ::close(_ready[0]);
    }

    /** waits until the child has run its setup; false when it ended first */
    bool ready()
    {
        char byte;
        return pid > 0 && ::read(_ready[0], &byte, 1) == 1;
    }

    /** lets the child run its teardown and waits for its end; its exit status */
    int finish()
    {
        if (_release[1] >= 0) {
            ::close(_release[1]);
            _release[1] = -1;
        }
        return reap();
    }

    /** ends the child with SIGKILL: its teardown never runs */
    void kill()
    {
        if (pid > 0 && !_waited) ::kill(pid, SIGKILL);
        reap();
    }

private:
    int reap()
    {
        if (pid <= 0 || _waited) return -1;
        int status = 0;
        ::waitpid(pid, &status, 0);
        _waited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

/** the id of a process that has ended and been reaped */
inline pid_t deadPid()
{
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}
