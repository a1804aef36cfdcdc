#include "vestrel/exclusive_file.h"

#include <cerrno>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t createMode = 0644;

/** opens or creates the file without following a link at the path; -1 on failure */
int openFile(const char *path)
{
    constexpr int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path, flags);
    if (fd >= 0 || errno != ENOENT) return fd;
    // O_EXCL: a file (or link) that appeared meanwhile is opened as above,
    // never through the creating call
    fd = ::open(path, flags | O_CREAT | O_EXCL, createMode);
    if (fd >= 0 || errno != EEXIST) return fd;
    return ::open(path, flags);
}

/** a regular file of the effective user: what another user made or linked is not ours to rewrite */
bool acceptable(int fd)
{
    struct stat status;
    if (::fstat(fd, &status) != 0) return false;
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
}

}

ExclusiveFile::ExclusiveFile(const char *path)
{
    int fd = openFile(path);
    if (fd >= 0 && !acceptable(fd)) {
        ::close(fd);
        fd = -1;
    }
    _file = fd >= 0 ? ::fdopen(fd, "r+") : nullptr;
    if (_file == nullptr) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error(std::string("failed to open ") + path);
    }
    // waits while another process reads or rewrites the list; a signal that
    // ends the wait early must not let this process in without the lock
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
}

ExclusiveFile::~ExclusiveFile()
{
    // the rewritten list reaches the file before the next process may read it
    std::fflush(_file);
    ::flock(::fileno(_file), LOCK_UN);
    std::fclose(_file);
}
