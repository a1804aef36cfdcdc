#pragma once
#include "support/files.h"
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char **environ;

/**
 *  One run of the vestrel program to its end: its arguments, the
 *  environment of the test without VESTREL_ variables plus the given ones,
 *  and what it wrote to standard output and standard error.
 */
struct Program
{
    int status = -1;
    std::string out, err;

    Program(std::vector<std::string> arguments, std::vector<std::pair<std::string, std::string>> variables = {})
    {
        Support::TempFile outFile, errFile;
        std::vector<std::string> environment;
        for (char **entry = environ; *entry; ++entry) {
            if (strncmp(*entry, "VESTREL_", 8) != 0) environment.emplace_back(*entry);
        }
        for (const auto &variable : variables) environment.push_back(variable.first + "=" + variable.second);
        arguments.insert(arguments.begin(), VESTREL_PROGRAM);

        pid_t pid = fork();
        if (pid == 0) {
            int out = open(outFile.path.c_str(), O_WRONLY | O_TRUNC);
            int err = open(errFile.path.c_str(), O_WRONLY | O_TRUNC);
            if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
            std::vector<char *> argv, envp;
            for (auto &argument : arguments) argv.push_back(argument.data());
            for (auto &entry : environment) envp.push_back(entry.data());
            argv.push_back(nullptr);
            envp.push_back(nullptr);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        int raw = 0;
        if (pid > 0 && waitpid(pid, &raw, 0) == pid && WIFEXITED(raw)) status = WEXITSTATUS(raw);
        out = Support::readFile(outFile.path);
        err = Support::readFile(errFile.path);
    }
};
