#include "httpd/files/open_files.h"

#include <fcntl.h>
#include <unistd.h>

#include "httpd/files/beneath.h"

namespace Zorvane::Httpd {

namespace {

/** the kept entries are looked over at most this often */
constexpr auto sweepInterval = std::chrono::seconds(10);

/**
 *  A name in the root's own directory: looked up there without following
 *  it, it has no way out of the root, so its status alone confirms a kept
 *  file (a link is looked up beneath the root instead).
 */
bool plainName(const std::string &relative)
{
    return relative.find('/') == std::string::npos && relative != "." && relative != "..";
}

}

OpenFiles &OpenFiles::local()
{
    static thread_local OpenFiles files;
    return files;
}

void OpenFiles::sweep(Clock::time_point now)
{
    if (now - _swept < sweepInterval) return;
    _swept = now;
    const auto limit = now - std::chrono::seconds(inactiveSeconds);
    std::erase_if(_roots, [&](const auto &entry) { return entry.second.used < limit; });
    std::erase_if(_files, [&](const auto &entry) { return entry.second.used < limit; });
}

int OpenFiles::directory(const std::string &root, Clock::time_point now)
{
    struct stat status;
    if (::stat(root.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        _roots.erase(root);
        return -1;
    }
    // a kept descriptor holds its directory: none other can have its identity
    auto found = _roots.find(root);
    if (found != _roots.end() && found->second.holds(status)) {
        found->second.used = now;
        return found->second.descriptor->fd();
    }
    auto opened = std::make_shared<Descriptor>(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (opened->fd() < 0 || fstat(opened->fd(), &status) != 0) return -1;
    if (_roots.size() >= limit) _roots.clear();
    _roots[root] = Entry{opened, status.st_dev, status.st_ino, now, std::string()};
    return opened->fd();
}

std::shared_ptr<Descriptor> OpenFiles::find(const std::string &root, const std::string &decoded, struct stat &status)
{
    const Clock::time_point now = Clock::now();
    sweep(now);
    const size_t start = decoded.find_first_not_of('/');
    auto key = std::make_pair(root, start == std::string::npos ? std::string(".") : decoded.substr(start));
    auto kept = _files.find(key);
    // one status is the whole check: the root as its path names it now, the name in it not followed
    if (kept != _files.end() && !kept->second.path.empty() &&
        fstatat(AT_FDCWD, kept->second.path.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode) &&
        kept->second.holds(status)) {
        kept->second.used = now;
        return kept->second.descriptor;
    }
    const int base = directory(root, now);
    if (base < 0) return nullptr;
    const Descriptor found(Beneath::find(base, key.second));
    if (found.fd() < 0 || fstat(found.fd(), &status) != 0 || !S_ISREG(status.st_mode)) {
        _files.erase(key);
        return nullptr;
    }
    if (kept != _files.end() && kept->second.holds(status)) {
        kept->second.used = now;
        return kept->second.descriptor;
    }
    auto opened = std::make_shared<Descriptor>(Beneath::reopen(found.fd()));
    struct stat check;
    if (opened->fd() < 0 || fstat(opened->fd(), &check) != 0 || check.st_dev != status.st_dev ||
        check.st_ino != status.st_ino) {
        _files.erase(key);
        return nullptr;
    }
    if (_files.size() >= limit) _files.clear();
    const bool joined = plainName(key.second) && !root.empty();
    _files[key] = Entry{opened, status.st_dev, status.st_ino, now, joined ? root + "/" + key.second : std::string()};
    return opened;
}

}
