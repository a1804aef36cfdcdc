#include "httpd/files/open_files.h"

#include <cerrno>
#include <ctime>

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

/** the coarse clock's tick: read without a system call, it moves every few milliseconds */
int64_t tick()
{
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) return -2;
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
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
    for (auto root = _roots.begin(); root != _roots.end();) {
        _kept -= std::erase_if(root->second.files, [&](const auto &entry) { return entry.second.used < limit; });
        if (root->second.directory.used < limit && root->second.files.empty()) root = _roots.erase(root);
        else ++root;
    }
}

int OpenFiles::directory(const std::string &root, Clock::time_point now, bool fresh, bool &looked)
{
    looked = false;
    const int64_t current = tick();
    auto found = _roots.find(std::string_view(root));
    if (!fresh && found != _roots.end() && found->second.confirmed == current) {
        found->second.directory.used = now;
        return found->second.directory.descriptor->fd();
    }
    looked = true;
    struct stat status;
    if (::stat(root.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        if (found != _roots.end()) {
            _kept -= found->second.files.size();
            _roots.erase(found);
        }
        return -1;
    }
    // a kept descriptor holds its directory: none other can have its identity
    if (found != _roots.end() && found->second.directory.holds(status)) {
        found->second.directory.used = now;
        found->second.confirmed = current;
        return found->second.directory.descriptor->fd();
    }
    auto opened = std::make_shared<Descriptor>(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (opened->fd() < 0 || fstat(opened->fd(), &status) != 0) return -1;
    if (found == _roots.end()) {
        if (_roots.size() >= limit) {
            _roots.clear();
            _kept = 0;
        }
        found = _roots.emplace(root, Root()).first;
    }
    // the files kept beneath another directory are not this one's
    _kept -= found->second.files.size();
    found->second.files.clear();
    found->second.directory = Entry{opened, status.st_dev, status.st_ino, now, false, std::string()};
    found->second.confirmed = current;
    return opened->fd();
}

OpenFiles::Entry *OpenFiles::confirmed(const std::string &root, Root &kept, std::string_view relative,
                                       struct stat &status)
{
    auto found = kept.files.find(relative);
    if (found == kept.files.end() || !found->second.joined) return nullptr;
    _joined.assign(root).append(1, '/').append(relative);
    // one status is the whole check: the root as its path names it now, the name in it not followed
    if (fstatat(AT_FDCWD, _joined.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
        !found->second.holds(status))
        return nullptr;
    return &found->second;
}

std::shared_ptr<Descriptor> OpenFiles::opened(int directory, const std::string &relative, struct stat &status,
                                              std::string &name)
{
    // opened in the lookup itself: no link at the end was followed, so the name asked for is the file's own
    auto file = std::make_shared<Descriptor>(Beneath::open(directory, relative));
    if (file->fd() >= 0) {
        if (fstat(file->fd(), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
        name = relative;
        return file;
    }
    if (errno != ELOOP) return nullptr;
    file = followed(directory, relative, status);
    if (file) name = Beneath::name(file->fd());
    return file;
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
    const std::string_view relative =
        start == std::string::npos ? std::string_view(".") : std::string_view(decoded).substr(start);
    auto place = _roots.find(std::string_view(root));
    // a kept file whose check failed may be so because the root names another directory now
    bool stale = false;
    if (place != _roots.end()) {
        if (Entry *kept = confirmed(root, place->second, relative, status)) {
            kept->used = now;
            name = kept->name.empty() ? std::string(relative) : kept->name;
            return kept->descriptor;
        }
        stale = place->second.files.count(relative) > 0;
    }
    const std::string path(relative);
    bool rooted = false;
    std::shared_ptr<Descriptor> file = lookup(root, path, now, stale, status, name, rooted);
    if (!rooted) return nullptr;
    return remember(root, path, std::move(file), status, name, now);
}

std::shared_ptr<Descriptor> OpenFiles::lookup(const std::string &root, const std::string &path, Clock::time_point now,
                                              bool stale, struct stat &status, std::string &name, bool &rooted)
{
    bool looked = false;
    int base = directory(root, now, stale, looked);
    if (base < 0) return nullptr;
    std::shared_ptr<Descriptor> file = opened(base, path, status, name);
    // a name missing beneath the directory of an earlier tick may be there beneath the root's path now
    if (!file && !looked) {
        base = directory(root, now, true, looked);
        if (base < 0) return nullptr;
        file = opened(base, path, status, name);
    }
    rooted = true;
    return file;
}

std::shared_ptr<Descriptor> OpenFiles::remember(const std::string &root, const std::string &path,
                                                std::shared_ptr<Descriptor> file, const struct stat &status,
                                                std::string &name, Clock::time_point now)
{
    Files &files = _roots.find(std::string_view(root))->second.files;
    auto kept = files.find(std::string_view(path));
    if (!file) {
        if (kept != files.end()) {
            files.erase(kept);
            --_kept;
        }
        return nullptr;
    }
    if (kept != files.end() && kept->second.holds(status)) {
        kept->second.used = now;
        name = kept->second.name.empty() ? path : kept->second.name;
        return kept->second.descriptor;
    }
    if (kept == files.end() && _kept >= limit) {
        for (auto &[text, other] : _roots) other.files.clear();
        _kept = 0;
        // a clear may end the iterators that pointed past the end too
        kept = files.end();
    }
    Entry entry{
        file, status.st_dev, status.st_ino, now, plainName(path) && !root.empty(), name == path ? std::string() : name};
    if (kept != files.end()) {
        kept->second = std::move(entry);
    } else {
        files.emplace(path, std::move(entry));
        ++_kept;
    }
    return file;
}

}
