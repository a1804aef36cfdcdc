#pragma once
#include <string>

/**
 *  The directory that keys named by call instructions must come from.
 *  Instructions arrive from the broker, so the paths they name are outside
 *  input: a path may not lead out of this directory, through ".." or a
 *  symbolic link, and must name a regular file. A relative path is taken
 *  inside the directory.
 */
class KeyDirectory
{
private:
    std::string _path;

public:
    explicit KeyDirectory(std::string path) : _path(std::move(path)) {}
    virtual ~KeyDirectory() = default;

    const std::string &path() const { return _path; }

    /**
     *  The real path (links resolved) of the key file. Throws
     *  std::runtime_error when the directory or the file does not exist,
     *  the file lies outside the directory or is not a regular file.
     */
    std::string resolve(const std::string &path) const;
};
