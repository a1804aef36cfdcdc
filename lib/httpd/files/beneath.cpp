/*
 * Opens paths relative to a directory descriptor without leaving it. find and open use openat2
 * with RESOLVE_BENEATH. Where the kernel lacks openat2, find falls back to a walk that refuses
 * links and any climb above the start. name and reopen go through the descriptor's /proc/self/fd
 * entry.
 */
#include "httpd/files/beneath.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "httpd/files/file.h"

namespace Zorvane::Httpd {

namespace {

/** the components of a path, empty ones and "." left out */
std::vector<std::string> components(const std::string &relative)
{
    std::vector<std::string> parts;
    // The bound includes the end so that a last part is taken; "a//./b/" gives "a" and "b".
    for (size_t at = 0; at <= relative.size();) {
        size_t end = relative.find('/', at);
        if (end == std::string::npos) end = relative.size();
        std::string part = relative.substr(at, end - at);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        at = end + 1;
    }
    return parts;
}

/** the kernel's lookup that refuses every way out of the directory, with the open's flags */
int confined(int directory, const std::string &relative, uint64_t flags)
{
    open_how how{};
    how.flags = flags | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // An empty path names the directory itself.
    const char *path = relative.empty() ? "." : relative.c_str();
    return static_cast<int>(::syscall(SYS_openat2, directory, path, &how, sizeof(how)));
}

}

int Beneath::find(int directory, const std::string &relative)
{
    const int found = confined(directory, relative, O_PATH);
    // Only ENOSYS falls back; any other refusal, such as an escape, is returned as is.
    if (found >= 0 || errno != ENOSYS) return found;
    return walk(directory, relative);
}

int Beneath::open(int directory, const std::string &relative)
{
    return confined(directory, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
}

std::string Beneath::name(int fd)
{
    char link[48], path[PATH_MAX];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, path, sizeof(path));
    // readlink adds no terminating NUL, so its length sets the string; a failure gives an empty
    // name.
    return std::string(path, length > 0 ? static_cast<size_t>(length) : 0);
}

int Beneath::walk(int directory, const std::string &relative)
{
    // the directories passed on the way, so that ".." goes back without a lookup
    std::vector<std::unique_ptr<Descriptor>> passed;
    int current = directory;
    const std::vector<std::string> parts = components(relative);
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string &part = parts[i];
        if (part == "..") {
            // above the directory is outside it
            if (passed.empty()) {
                errno = EXDEV;
                return -1;
            }
            passed.pop_back();
            // Goes back to the previous directory's descriptor, which is already open, so "a/.."
            // ends at the start.
            current = passed.empty() ? directory : passed.back()->fd();
            continue;
        }
        auto next = std::make_unique<Descriptor>(::openat(current, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat status;
        if (next->fd() < 0 || fstat(next->fd(), &status) != 0) return -1;
        // a link could lead anywhere: none is followed
        if (S_ISLNK(status.st_mode)) {
            errno = ELOOP;
            return -1;
        }
        // Only a part before the last must be a directory; the last may be any file.
        if (i + 1 < parts.size() && !S_ISDIR(status.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
        passed.push_back(std::move(next));
        current = passed.back()->fd();
    }
    // A duplicate outlives the descriptors in passed; with no parts it duplicates the start
    // directory.
    return ::fcntl(current, F_DUPFD_CLOEXEC, 0);
}

int Beneath::reopen(int found)
{
    char link[48];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", found);
    // Opening the /proc link reaches the file the descriptor holds, not whatever now has its path.
    return ::open(link, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

}
