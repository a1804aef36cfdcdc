#pragma once
#include <sys/stat.h>

#include "logging/directory.h"

namespace Zorvane::Logging {

// renames within the file system without replacing an existing file; a
// rename onto itself succeeds
bool renameNoReplace(const std::string &from, const std::string &to);

/**
 *  The current file of a directory during a rotation.
 */
class CurrentDirectoryFile : public Directory::File
{
private:
    size_t _size;
    time_t _modified;

public:
    CurrentDirectoryFile(const Directory *owner, size_t size, time_t modified)
        : File(owner), _size(size), _modified(modified)
    {}

    const std::string &name() const override { return _owner->name(); }
    size_t index() const override { return 0; }
    size_t size() const override { return _size; }
    time_t modified() const override { return _modified; }
    bool rename(const char *name) override;
    bool remove() override;
};

/**
 *  An older file of a directory, with its status read when made.
 */
class HistoricDirectoryFile : public Directory::File
{
private:
    struct stat _status;
    std::string _path;
    std::string _name;
    size_t _index;

public:
    HistoricDirectoryFile(const Directory *owner, std::string path, const struct stat &status, std::string name,
                          size_t index)
        : File(owner), _status(status), _path(std::move(path)), _name(std::move(name)), _index(index)
    {}

    const std::string &name() const override { return _name; }
    size_t index() const override { return _index; }
    size_t size() const override { return static_cast<size_t>(_status.st_size); }
    time_t modified() const override { return _status.st_mtime; }
    bool rename(const char *name) override;
    bool remove() override;
};

/**
 *  Shows a file to the later rotators under its name without ".gz" and
 *  compresses the current file when it is renamed. Wraps, not owns, the file.
 */
class CompressionWrapper : public Directory::File
{
private:
    Directory::File *_file;
    std::string _name;

    bool compress(const std::string &target);

public:
    CompressionWrapper(const Directory *owner, Directory::File *file) : File(owner), _file(file) {}

    void name(std::string name) { _name = std::move(name); }

    const std::string &directory() const override { return _file->directory(); }
    const std::string &name() const override { return _file->index() ? _name : _file->name(); }
    size_t index() const override { return _file->index(); }
    size_t size() const override { return _file->size(); }
    time_t modified() const override { return _file->modified(); }
    bool rename(const char *name) override;
    bool remove() override { return _file->remove(); }
};

}
