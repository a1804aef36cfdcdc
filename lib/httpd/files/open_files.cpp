#include "httpd/files/open_files.h"

#include <cerrno>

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
    _roots[root] = Entry{opened, status.st_dev, status.st_ino, now, std::string(), std::string()};
    return opened->fd();
}

std::shared_ptr<Descriptor> OpenFiles::followed(int directory, const std::string &relative, struct stat &status)
{
    const Descriptor found(Beneath::find(directory, relative));
    if (found.fd() < 0 || fstat(found.fd(), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
    auto opened = std::make_shared<Descriptor>(Beneath::reopen(found.fd()));
    struct stat check;
    if (opened->fd() < 0 || fstat(opened->fd(), &check) != 0 || check.st_dev != status.st_dev ||
        check.st_ino != status.st_ino)
        return nullptr;
    return opened;
}

std::shared_ptr<Descriptor> OpenFiles::find(const std::string &root, const std::string &decoded, struct stat &status,
                                            std::string &name)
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
        name = kept->second.name;
        return kept->second.descriptor;
    }
    const int base = directory(root, now);
    if (base < 0) return nullptr;
    // opened in the lookup itself: no link at the end was followed, so the name asked for is the file's own
    auto opened = std::make_shared<Descriptor>(Beneath::open(base, key.second));
    if (opened->fd() >= 0) {
        if (fstat(opened->fd(), &status) != 0 || !S_ISREG(status.st_mode)) opened.reset();
        name = key.second;
    } else if (errno == ELOOP) {
        opened = followed(base, key.second, status);
        if (opened) name = Beneath::name(opened->fd());
    } else {
        opened.reset();
    }
    if (!opened) {
        _files.erase(key);
        return nullptr;
    }
    if (kept != _files.end() && kept->second.holds(status)) {
        kept->second.used = now;
        name = kept->second.name;
        return kept->second.descriptor;
    }
    if (_files.size() >= limit) _files.clear();
    const bool joined = plainName(key.second) && !root.empty();
    _files[key] =
        Entry{opened, status.st_dev, status.st_ino, now, joined ? root + "/" + key.second : std::string(), name};
    return opened;
}

}
