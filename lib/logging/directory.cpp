#include "logging/directory.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <dirent.h>
#include <ev.h>
#include <fcntl.h>
#include <unistd.h>

#include "logging/directory_files.h"
#include "logging/rotator.h"

namespace Zorvane::Logging {

namespace {

constexpr mode_t fileMode = 0640;

// the last "/" of a path; a path without one is refused
const char *separator(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    if (!slash) throw std::runtime_error("invalid path: no separator between dir and file found");
    return slash;
}

std::string directoryOf(const char *path) { return std::string(path, separator(path) - path); }

std::string fileOf(const char *path) { return separator(path) + 1; }

/**
 *  An older file found in the listing, with its status.
 */
struct Found
{
    std::string name;
    struct stat status;
};

}

Directory::Directory(Log &log, const char *path, Rotator *rotator)
    : Directory(log, directoryOf(path), fileOf(path), rotator, 0)
{}

Directory::Directory(Log &log, std::string directory, std::string name, Rotator *rotator, int)
    : Listener(log, nullptr), _directory(std::move(directory)), _name(std::move(name)), _rotator(rotator)
{
    start();
}

void Directory::start()
{
    std::string file = path();
    if (!open(file.c_str())) {
        if (errno == ELOOP) throw std::runtime_error("failed to open " + file + ": it is a symbolic link");
        throw std::runtime_error("failed to open " + file);
    }
    add();
}

Directory::~Directory()
{
    remove();
    close();
}

bool Directory::open(const char *path)
{
    close();
    // without blocking: a FIFO planted at the path would otherwise hold the
    // open (and the log thread) until somebody reads it
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, fileMode);
    if (fd < 0) return false;
    struct stat status;
    // only a regular file of our own: lines written into a FIFO, a device or
    // another user's file would go where they must not
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        ::close(fd);
        errno = EINVAL;
        return false;
    }
    _fd = fd;
    _modified = status.st_mtime;
    _openedSize = static_cast<size_t>(status.st_size);
    return true;
}

void Directory::close()
{
    release();
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
    _position = 0;
    _positionKnown = false;
}

bool Directory::history(const std::string &name, const std::string &candidate)
{
    if (candidate.size() <= name.size() + 1 || candidate.compare(0, name.size(), name) != 0) return false;
    if (candidate[name.size()] != '.') return false;
    size_t end = candidate.size();
    if (end > name.size() + 4 && candidate.compare(end - 3, 3, ".gz") == 0) end -= 3;
    size_t first = name.size() + 1;
    if (end <= first) return false;
    return std::all_of(candidate.begin() + first, candidate.begin() + end, [](char c) { return c >= '0' && c <= '9'; });
}

void Directory::release()
{
    if (_pending.empty()) return;
    for (size_t done = 0; _fd >= 0 && done < _pending.size();) {
        ssize_t written = ::write(_fd, _pending.data() + done, _pending.size() - done);
        if (written < 0 && errno == EINTR) continue;
        // a failing file loses the lines, as a failing stream would
        if (written <= 0) break;
        done += static_cast<size_t>(written);
    }
    _pending.clear();
}

void Directory::onPassed() { release(); }

void Directory::append(priority level, const std::string &text, double now)
{
    if (_fd < 0) return;
    size_t before = _pending.size();
    _format.append(_pending, level, text, now);
    size_t size = _pending.size() - before;
    // the file counts as empty until the first line went in through this
    // descriptor; from then on its whole length counts
    _position = _positionKnown ? _position + size : _openedSize + size;
    _positionKnown = true;
    if (_pending.size() >= pendingLimit) release();
}

void Directory::write(const priority &level, const std::string &text)
{
    // nothing may leave the log thread: on any failure the line goes to the
    // current file as it is, or is lost when even that fails
    try {
        double now = ev_time();
        if (_fd < 0) open(path().c_str());
        if (_rotator) {
            CurrentDirectoryFile file(this, _position, _modified);
            if (!_rotator->usable(file, text.size() + LineFormat::overhead)) rotateSafely();
        }
        append(level, text, now);
        _modified = static_cast<time_t>(now);
    } catch (...) {}
}

void Directory::rotateSafely()
{
    // the lines so far belong to the file that moves
    release();
    try {
        rotate();
    } catch (...) {}
    if (_fd < 0) open(path().c_str());
}

bool Directory::moveHistory()
{
    // the older files already made room at number 1 for the current file
    if (_retry) return true;
    DIR *listing = ::opendir(_directory.c_str());
    if (!listing) return false;
    std::vector<Found> found;
    while (struct dirent *entry = ::readdir(listing)) {
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
        if (!history(_name, entry->d_name)) continue;
        found.push_back(Found{entry->d_name, {}});
    }
    ::closedir(listing);
    // only regular files, and never a symbolic link, belong to the history
    std::string prefix = _directory + "/";
    std::erase_if(found, [&](Found &file) {
        return ::lstat((prefix + file.name).c_str(), &file.status) != 0 || !S_ISREG(file.status.st_mode);
    });
    // the highest number first, so that no move meets a file still in place
    std::stable_sort(found.begin(), found.end(), [this](const Found &a, const Found &b) {
        return _rotator->compare(a.name.c_str(), b.name.c_str()) > 0;
    });
    for (size_t k = 0; k < found.size(); ++k) {
        HistoricDirectoryFile file(this, prefix + found[k].name, found[k].status, found[k].name, found.size() - k);
        if (!_rotator->move(file)) return false;
    }
    return true;
}

void Directory::rotate()
{
    if (!_rotator) return;
    // an older file that stayed in place would be met by the current file:
    // it stays too, and takes the line
    if (!moveHistory()) return;
    size_t size = _position;
    close();
    CurrentDirectoryFile file(this, size, _modified);
    bool moved = false;
    try {
        moved = _rotator->move(file);
    } catch (...) {}
    _retry = !moved;
    open(path().c_str());
}

}
