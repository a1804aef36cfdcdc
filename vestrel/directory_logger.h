#pragma once
#include <string>

#include "logging/directory.h"
#include "logging/rotator.h"

/**
 *  Writes the service log into a rotating directory for its lifetime:
 *  files of at most 10 MiB, older ones compressed with gzip, at most 20
 *  of them kept. The rotators are declared first, so they outlive the
 *  directory that calls them.
 */
class DirectoryLogger
{
private:
    static constexpr size_t keptFiles = 20;
    static constexpr size_t maximumSize = 10 * 1024 * 1024;

    Zorvane::Logging::LimitedRotator _limited{keptFiles};
    Zorvane::Logging::MaxSizeRotator _size{maximumSize, &_limited};
    Zorvane::Logging::CompressionRotator _compression{&_size};
    Zorvane::Logging::Directory _directory;

public:
    // throws std::runtime_error "failed to open " and the path when the file cannot be opened
    DirectoryLogger(const std::string &path, const std::string &name);
    DirectoryLogger(const DirectoryLogger &) = delete;
    DirectoryLogger &operator=(const DirectoryLogger &) = delete;
    virtual ~DirectoryLogger() = default;
};
