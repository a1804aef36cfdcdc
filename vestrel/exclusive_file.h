#pragma once
#include <cstdio>

/**
 *  The instance lock file, open for reading and writing and locked with an
 *  exclusive flock for the object's lifetime (waiting while another process
 *  holds it). The file is created (mode 0644) when it does not exist, never
 *  truncated on open, and reached without following a symbolic link at the
 *  path: a link, or anything but a regular file owned by the effective user,
 *  is refused, so that the lock path cannot be turned against another file.
 *  Used on the main thread only.
 */
class ExclusiveFile
{
private:
    FILE *_file;

public:
    /** throws "failed to open " followed by the path */
    explicit ExclusiveFile(const char *path);
    ExclusiveFile(const ExclusiveFile &) = delete;
    ExclusiveFile &operator=(const ExclusiveFile &) = delete;

    /** writes what is buffered, releases the lock and closes the file */
    virtual ~ExclusiveFile();

    FILE *file() const { return _file; }
};
