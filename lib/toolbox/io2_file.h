#pragma once
#include <fcntl.h>

namespace Zorvane::Toolbox {

/**
 *  Points a file descriptor at a file for the lifetime of the object: the
 *  descriptor's old target is kept in a duplicate, and the destructor points
 *  the descriptor back at it. The duplicate is not inherited by children.
 */
class Io2File
{
private:
    // the descriptor that is redirected
    int _fd;
    // what it referred to before
    int _saved;

public:
    static constexpr int appendFlags = O_CREAT | O_APPEND;
    static constexpr int defaultMode = 0644;

    // throws std::runtime_error("dup() failure") when no descriptor is left
    explicit Io2File(int fd);

    // as above, then open(); when that fails fd stays as it was and the
    // constructor throws std::runtime_error("failed to open file")
    Io2File(int fd, const char *path, int flags, int mode);
    Io2File(int fd, const char *path) : Io2File(fd, path, appendFlags, defaultMode) {}
    Io2File(int fd, const char *path, int flags) : Io2File(fd, path, flags, defaultMode) {}

    Io2File(const Io2File &) = delete;
    Io2File &operator=(const Io2File &) = delete;
    virtual ~Io2File();

    // makes fd refer to what other refers to and closes other; false for a
    // negative other
    bool assign(int other);

    // opens the file write-only with the flags (and mode), then assign()s it
    bool open(const char *path, int flags, int mode);
    bool open(const char *path, int flags);
    bool open(const char *path) { return open(path, appendFlags, defaultMode); }
};

}
