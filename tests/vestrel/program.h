#pragma once
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "support/fixtures/child_process.h"

/**
 *  One run of the vestrel program to its end: its arguments, the
 *  environment of the test without VESTREL_ variables plus the given ones,
 *  and what it wrote to standard output and standard error.
 */
struct Program
{
    int status = -1;
    std::string out, err;

    Program(const std::vector<std::string> &arguments,
            const std::vector<std::pair<std::string, std::string>> &variables = {})
    {
        Support::ChildProcess::Options options;
        for (char **entry = environ; *entry; ++entry) {
            if (strncmp(*entry, "VESTREL_", 8) == 0) options.unset.emplace_back(*entry, strcspn(*entry, "="));
        }
        for (const auto &[name, value] : variables) options.environment.push_back(name + "=" + value);
        Support::ChildProcess process(VESTREL_PROGRAM, arguments, options);
        // a run that does not end is killed by the process's destructor and fails the test's status check
        if (auto ended = process.wait(std::chrono::seconds(60))) status = *ended;
        out = process.output();
        err = process.errors();
    }
};
