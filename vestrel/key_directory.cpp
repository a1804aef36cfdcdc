/*
 * Maps a key path to its real path, throwing std::runtime_error unless it exists, lies under the
 * directory's real path and is a regular file.
 */
#include "vestrel/key_directory.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <sys/stat.h>

namespace {

// the path with every link, "." and ".." resolved; empty when it does not exist
std::string real(const std::string &path)
{
    std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
    return resolved ? std::string(resolved.get()) : std::string();
}

bool inside(const std::string &directory, const std::string &path)
{
    // A prefix alone is not enough: for directory /keys, /keysx/a shares the prefix but fails the
    // separator check, and the directory itself is refused too.
    if (path.size() <= directory.size() || path.compare(0, directory.size(), directory) != 0) return false;
    // "/" is the one real directory path that ends with a "/"
    return directory.back() == '/' || path[directory.size()] == '/';
}

}

std::string KeyDirectory::resolve(const std::string &path) const
{
    std::string directory = real(_path);
    if (directory.empty()) throw std::runtime_error("key directory does not exist");
    // Both paths are compared after realpath, so links and ".." inside the name cannot lead out.
    std::string file = real(!path.empty() && path.front() == '/' ? path : _path + "/" + path);
    if (file.empty()) throw std::runtime_error("key file does not exist");
    if (!inside(directory, file)) throw std::runtime_error("key file outside the key directory");
    struct stat status;
    if (stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        throw std::runtime_error("key file is no regular file");
    return file;
}
