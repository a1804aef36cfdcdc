/*
 * Redirects a descriptor by keeping a close-on-exec duplicate of its old target and dup2-ing new
 * files over it; the destructor dup2s the duplicate back and closes it.
 */
#include "toolbox/io2_file.h"

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace Zorvane::Toolbox {

namespace {

// the lowest number a duplicate may take: above the standard streams
constexpr int firstFreeDescriptor = 3;

int duplicate(int fd)
{
    // F_DUPFD_CLOEXEC at 3 or above keeps the duplicate off the standard streams and out of
    // executed children in one step.
    int result = fcntl(fd, F_DUPFD_CLOEXEC, firstFreeDescriptor);
    if (result < 0) throw std::runtime_error("dup() failure");
    return result;
}

}

Io2File::Io2File(int fd) : _fd(fd), _saved(duplicate(fd)) {}

Io2File::Io2File(int fd, const char *path, int flags, int mode) : Io2File(fd)
{
    if (open(path, flags, mode)) return;
    // the destructor does not run for a constructor that throws
    close(_saved);
    throw std::runtime_error("failed to open file");
}

Io2File::~Io2File()
{
    while (dup2(_saved, _fd) < 0 && errno == EINTR) {}
    close(_saved);
}

bool Io2File::assign(int other)
{
    if (other < 0) return false;
    int result;
    while ((result = dup2(other, _fd)) < 0 && errno == EINTR) {}
    // An other equal to _fd is not closed, since that would close the redirected descriptor
    // itself.
    if (other != _fd) close(other);
    return result >= 0;
}

bool Io2File::open(const char *path, int flags, int mode)
{
    return assign(::open(path, O_WRONLY | O_CLOEXEC | flags, mode));
}

bool Io2File::open(const char *path, int flags) { return assign(::open(path, O_WRONLY | O_CLOEXEC | flags)); }

}
